#pragma once

// The failures of writing an output through frameio::output_file, as OSError.

#include <pybind11/pybind11.h>

#include <string>

#include "frameio/process/output_file.hpp"

namespace rawformat_python {

namespace py = pybind11;

// Opening failed: the output's errno, or the directory's when the temporary
// file beside the output could not be made. For another user's object at the
// output, PermissionError saying so of `name`, the bytes of `path`, escaped.
[[noreturn]] void throw_open_error(const frameio::output_error& error, const std::string& name,
                                   const py::handle& path);

// Committing failed with `number`: ESTALE when another writer renamed its
// output over the file this one would replace, which is then left alone.
[[noreturn]] void throw_commit_error(int number, const py::handle& path);

}  // namespace rawformat_python
