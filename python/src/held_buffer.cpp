#include "held_buffer.hpp"

#include <string>

#include "printable_text.hpp"

namespace rawformat_python {

held_buffer::held_buffer(const py::handle& object)
{
    if (!PyObject_CheckBuffer(object.ptr())) {
        throw py::type_error("data must be an object with the buffer protocol (bytes, bytearray, memoryview, mmap, "
                             "numpy array), not " + type_name(object));
    }
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
        // The exporter says why: a strided view has no bytes in one run.
        const std::string why = py::str(py::error_already_set().value());
        // What refuses even a strided view (a closed mmap) says so itself.
        Py_buffer strided{};
        if (PyObject_GetBuffer(object.ptr(), &strided, PyBUF_FULL_RO) != 0) {
            throw py::error_already_set();
        }
        PyBuffer_Release(&strided);
        throw py::type_error("data must be C-contiguous: " + why);
    }
}

}  // namespace rawformat_python
