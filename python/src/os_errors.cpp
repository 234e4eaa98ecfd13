#include "os_errors.hpp"

#include <cerrno>
#include <cstring>

namespace rawformat_python {

void throw_os_error(int number, const std::string& reason, const py::handle& filename)
{
    // OSError(errno, strerror, filename) picks the subclass of the errno.
    const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(number, reason, filename);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

int errno_of_reason(const std::string& reason)
{
    // Linux's errno values are all below 134.
    for (int number = 1; number < 134; ++number) {
        if (reason == std::strerror(number)) {
            return number;
        }
    }
    return EIO;
}

}  // namespace rawformat_python
