#pragma once

// Work run with the GIL released, the GIL retaken in a plain function rather
// than in a destructor: while Python finalizes, retaking it ends the thread
// by unwinding its stack, and an unwind through a destructor (noexcept, as
// pybind11's gil_scoped_release's is) aborts the process.

#include <pybind11/pybind11.h>

#include <exception>

namespace rawformat_python {

// Takes the GIL back for the thread `state` saved. A thread that Python would
// end because it finalizes waits there instead, for the process to end: its
// unwinding would release Python objects without the GIL.
void retake_gil(PyThreadState* state);

// Runs `work`, which touches no Python object, with the GIL released; what
// it throws is thrown once the GIL is held again.
template <typename Work>
void without_gil(Work&& work)
{
    PyThreadState* const state = PyEval_SaveThread();
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    retake_gil(state);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace rawformat_python
