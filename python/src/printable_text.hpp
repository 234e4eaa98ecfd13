#pragma once

// Paths and values as messages show them: escaped as rawframe escapes names
// (frameio::printable), so that a control character in a file name or a
// camera's name cannot drive the terminal that shows the error.

#include <pybind11/pybind11.h>

#include <string>

namespace rawformat_python {

namespace py = pybind11;

// `text` (str, bytes or os.PathLike) escaped: the bytes the system takes for
// a path, or for a str that has none (a lone surrogate) its UTF-8 with the
// surrogates kept, which the escaping then shows byte by byte.
std::string shown(const py::handle& text);

// The name of `value`'s type, escaped.
std::string type_name(const py::handle& value);

}  // namespace rawformat_python
