/*
 * Reports a failed open as an OSError with the system's text for its number, prefixed when
 * creating the temporary file was what failed.
 */
#include "output_errors.hpp"

#include <cstring>
#include <string>

#include "os_errors.hpp"

namespace rawformat_python {

void throw_open_error(const frameio::output_error& error, const py::handle& path)
{
    const std::string reason = std::strerror(error.number);
    throw_os_error(error.number, error.making_temporary ? "cannot create a temporary file beside it: " + reason : reason,
                   path);
}

}  // namespace rawformat_python
