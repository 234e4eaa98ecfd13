#include "without_gil.hpp"

#include <unistd.h>

#include <cxxabi.h>

namespace rawformat_python {

void retake_gil(PyThreadState* state)
{
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        // The unwind is never finished: the process ends with this thread here.
        for (;;) {
            ::pause();
        }
    }
}

bool run_signal_handlers(PyThreadState*& state, bool& raised)
{
    if (!raised) {
        retake_gil(state);
        raised = PyErr_CheckSignals() != 0;
        state = PyEval_SaveThread();
    }
    return !raised;
}

}  // namespace rawformat_python
