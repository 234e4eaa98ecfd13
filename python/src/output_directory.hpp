#pragma once

// The directory an output's name is looked up from, resolved once, when the
// call is made: the output is opened, written and committed with the GIL
// released, while another thread may change the working directory, and each
// lookup from AT_FDCWD would then find another directory. It is opened
// before the call's other arguments are read, which may run Python code
// (a source's __fspath__) or release the GIL (sources are stat'ed without
// it), so that no other thread's chdir comes first.

#include <pybind11/pybind11.h>

#include <string>

#include "frameio/file_io.hpp"

namespace rawformat_python {

namespace py = pybind11;

class output_directory {
public:
    // For the output `name` (the bytes of `path`): the working directory
    // opened now for a relative name, none for an absolute one. OSError
    // naming `path` when it cannot be opened.
    output_directory(const std::string& name, const py::handle& path);

    // The descriptor to open the name from: the directory, or AT_FDCWD.
    int fd() const;

private:
    frameio::unique_fd opened_;
};

}  // namespace rawformat_python
