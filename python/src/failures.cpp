/*
 * Raises failures through pybind11: refused input as its value_error, the rest as a Python
 * exception set first and then carried by error_already_set.
 */
#include "failures.hpp"

namespace rawformat_python {

void throw_os_error(int number, const std::string& reason, const py::handle& filename)
{
    // OSError(errno, strerror, filename) picks the subclass of the errno.
    const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(number, reason, filename);
    // The type comes from the object just made: for ENOENT that is FileNotFoundError, where
    // PyExc_OSError would name only the base class.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void throw_failure(const rawframe::failure& failed, const py::handle& filename)
{
    switch (failed.kind) {
    case rawframe::failure_kind::invalid:
        throw py::value_error(rawframe::message(failed));
    case rawframe::failure_kind::system:
    case rawframe::failure_kind::file:
        throw_os_error(failed.number, rawframe::message(failed), filename);
    case rawframe::failure_kind::interrupted:
        break;
    }
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

}  // namespace rawformat_python
