/*
 * Gathers the status of each source, in the order given, in two passes. The first holds the GIL
 * and turns Python objects into names or statuses; the second releases it and touches no Python
 * object, only calling stat on the names. The three vectors run in parallel, one entry per source.
 */
#include "output_sources.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "file_status.hpp"
#include "frame_arguments.hpp"
#include "failures.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

std::vector<struct stat> stat_sources(const py::handle& sources)
{
    // A path is itself iterable, as its characters: never the files meant.
    if (py::isinstance<py::str>(sources) || py::isinstance<py::bytes>(sources) ||
        py::isinstance(sources, py::module_::import("os").attr("PathLike"))) {
        throw py::type_error("sources must be an iterable of paths, not one path");
    }
    std::vector<py::object> given;
    std::vector<std::string> names;  // empty for a status given
    std::vector<struct stat> status;
    const struct stat not_yet {};
    for (const py::handle source : py::iter(sources)) {
        // An owned reference, so that an item its iterator made on the fly is still there to be
        // named in an error.
        given.push_back(py::reinterpret_borrow<py::object>(source));
        const bool looked_at = is_stat_result(source);
        names.push_back(looked_at ? std::string() : file_system_path(source));
        status.push_back(looked_at ? status_of(source) : not_yet);
    }
    // One past the last source: stays so when no stat fails.
    std::size_t failed = names.size();
    int number = 0;
    without_gil([&] {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!names[i].empty() && ::stat(names[i].c_str(), &status[i]) != 0) {
                failed = i;
                // Saved before the GIL is taken back, which may change errno.
                number = errno;
                break;
            }
        }
    });
    if (failed != names.size()) {
        throw_os_error(number, std::strerror(number), given[failed]);
    }
    return status;
}

}  // namespace rawformat_python
