#pragma once

// A file's status between C++ and Python: os.stat_result, as os.fstat gives
// it, for a caller to pass on what it looked at once.

#include <pybind11/pybind11.h>
#include <sys/stat.h>

namespace rawformat_python {

namespace py = pybind11;

// `status` as os.stat_result, with its nanosecond times.
py::object stat_result_of(const struct stat& status);

bool is_stat_result(const py::handle& object);

// What an os.stat_result tells of its file: type and bits, owner, group,
// identity, size and modification time.
struct stat status_of(const py::handle& stat_result);

}  // namespace rawformat_python
