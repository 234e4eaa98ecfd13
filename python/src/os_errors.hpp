#pragma once

// Failures of the system as Python's OSError: its errno, the system's reason
// and the file, so that FileNotFoundError and its kin are what callers catch.

#include <pybind11/pybind11.h>

#include <string>

namespace rawformat_python {

namespace py = pybind11;

// Throws the OSError subclass of `number` for `filename`, saying `reason`.
[[noreturn]] void throw_os_error(int number, const std::string& reason, const py::handle& filename);

// The errno whose text `reason` is (the tools tell "write error: No space left
// on device"), or EIO when none is.
int errno_of_reason(const std::string& reason);

}  // namespace rawformat_python
