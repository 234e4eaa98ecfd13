#pragma once

// Failures as Python exceptions: the library's by their kind and errno,
// never by their text; the system's as OSError with its errno, reason and
// file, so that FileNotFoundError and its kin are what callers catch.

#include <pybind11/pybind11.h>

#include <string>

#include "rawframe/failure.hpp"

namespace rawformat_python {

namespace py = pybind11;

// Throws the OSError subclass of `number` for `filename`, saying `reason`.
[[noreturn]] void throw_os_error(int number, const std::string& reason, const py::handle& filename);

// Throws `failed` as Python's exception of its kind: ValueError for what was
// given, OSError (its errno, the message, `filename`) for the system's and a
// file's, KeyboardInterrupt for an interruption no handler raised.
[[noreturn]] void throw_failure(const rawframe::failure& failed, const py::handle& filename);

}  // namespace rawformat_python
