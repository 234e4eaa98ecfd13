#pragma once

// Work run with the GIL released, the GIL retaken in a plain function rather
// than in a destructor: while Python finalizes, retaking it ends the thread
// by unwinding its stack, and an unwind through a destructor (noexcept, as
// pybind11's gil_scoped_release's is) aborts the process.

#include <pybind11/pybind11.h>

#include <exception>

#include "frameio/file_io.hpp"

namespace rawformat_python {

// Takes the GIL back for the thread `state` saved. A thread that Python would
// end because it finalizes waits there instead, for the process to end: its
// unwinding would release Python objects without the GIL.
void retake_gil(PyThreadState* state);

// Whether a read or write that a signal cut short goes on: Python's signal
// handlers run, the GIL retaken for them (from `state`, saved again after).
// Once one has raised (KeyboardInterrupt, left set on the thread), never.
bool run_signal_handlers(PyThreadState*& state, bool& raised);

// Runs `work`, which touches no Python object, with the GIL released; what
// it throws is thrown once the GIL is held again. A signal that cuts short
// its reads or writes has Python's handlers run, as Python's own file calls
// do, so that Ctrl-C ends a write into a pipe nobody reads: what a handler
// raises is thrown instead, once the work has undone what it began.
template <typename Work>
void without_gil(Work&& work)
{
    PyThreadState* state = PyEval_SaveThread();
    bool raised = false;
    std::exception_ptr failure;
    {
        auto go_on = [&] { return run_signal_handlers(state, raised); };
        const frameio::interruption_check check(go_on);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    retake_gil(state);
    if (raised) {
        throw pybind11::error_already_set();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace rawformat_python
