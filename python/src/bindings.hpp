#pragma once

// Each function of the module, defined on it by its own file.

#include <pybind11/pybind11.h>

namespace rawformat_python {

namespace py = pybind11;

void define_unpack(py::module_& module);
void define_pack(py::module_& module);
void define_read(py::module_& module);
void define_open_frames(py::module_& module);
void define_write(py::module_& module);
void define_write_dng(py::module_& module);
void define_write_frame_dng(py::module_& module);
void define_printable(py::module_& module);
void define_batch_outputs(py::module_& module);

}  // namespace rawformat_python
