/*
 * Turns a failure to open or commit an output into an OSError for its path, with words chosen by
 * what failed. Both functions make Python objects, so they need the GIL.
 */
#include "output_errors.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "frameio/printable.hpp"
#include "failures.hpp"

namespace rawformat_python {

void throw_open_error(const frameio::output_error& error, const std::string& name, const py::handle& path)
{
    if (error.foreign != frameio::foreign_object::none) {
        // "out.raw is another user's link: not followed", as rawframe says it.
        throw_os_error(error.number, frameio::printable(name) + " " + frameio::foreign_refusal(error.foreign), path);
    }
    // For EACCES, "Permission denied" when the output itself failed, and "cannot create a
    // temporary file beside it: Permission denied" when the temporary file did.
    const std::string reason = std::strerror(error.number);
    throw_os_error(error.number, error.making_temporary ? "cannot create a temporary file beside it: " + reason : reason,
                   path);
}

void throw_commit_error(int number, const py::handle& path)
{
    throw_os_error(number,
                   number == ESTALE ? "the output was replaced by another writer meanwhile; this write was not kept"
                                    : std::strerror(number),
                   path);
}

}  // namespace rawformat_python
