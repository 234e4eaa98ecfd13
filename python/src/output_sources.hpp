#pragma once

// The `sources` of write() and write_dng(): the files the samples were made
// from, so that the output is no more readable than they are.

#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <vector>

namespace rawformat_python {

namespace py = pybind11;

// Each path of `sources` (an iterable of str, bytes or os.PathLike) stat'ed,
// with the GIL released, and each os.stat_result as it is (what a caller
// looked at in a file it holds open); OSError naming the first path that
// cannot be, TypeError for one path in place of an iterable.
std::vector<struct stat> stat_sources(const py::handle& sources);

}  // namespace rawformat_python
