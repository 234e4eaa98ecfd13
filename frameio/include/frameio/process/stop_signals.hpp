#pragma once

// How a tool ends when interrupted, hung up, killed by a closed pipe, stopped
// by a file size limit or sent a user signal: every output not yet committed
// undone (temporary files removed, a file written in place emptied), then
// death by that same signal, so that a calling shell or script sees what
// happened. One set of signals and one handler for every tool.

#include <signal.h>

#include <atomic>

namespace frameio {

// Every signal whose default action ends the process, but SIGKILL and those
// of a fault in the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS): SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time signals: whatever a user, a shell, a limit or
// another program may send mid-run.
sigset_t stop_signal_set();

enum class first_stop_signal {
    ends_the_run,     // undo every output and die by it at once
    requests_a_stop,  // only set stop_requested(); a second signal ends the run
};

// Handles the stop signals; one that was ignored when the program started
// (nohup, a background job) stays ignored. SIGXFSZ and SIGPIPE that the
// process's own writes raise, one in each thread that writes, are one event:
// only a signal sent from outside counts as a second one.
void install_stop_handlers(first_stop_signal first);

// True once a stop was requested.
const std::atomic<bool>& stop_requested();

// After a requested stop, undoes every output left and dies by the signal
// that asked to stop; returns at once if none did.
void die_if_stop_requested();

}  // namespace frameio
