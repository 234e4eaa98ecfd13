#pragma once

// A file's status from Python: os.stat_result, as os.fstat gives it, for a
// caller to pass on what it looked at once.

#include <pybind11/pybind11.h>
#include <sys/stat.h>

namespace rawformat_python {

namespace py = pybind11;

bool is_stat_result(const py::handle& object);

// What an os.stat_result tells of its file: type and bits, owner, group,
// identity, size and modification time.
struct stat status_of(const py::handle& stat_result);

}  // namespace rawformat_python
