#include "frameio/process/stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "live_outputs.hpp"

namespace frameio {

namespace {

constexpr int named_stop_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,   SIGUSR1, SIGUSR2,
                                      SIGXFSZ, SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSTKFLT};

std::atomic<int> stop_signal{0};  // the first one, once it asked to stop
std::atomic<bool> stop_flag{false};
std::atomic<bool> first_only_requests{false};  // set before any handler is installed

[[noreturn]] void die_by(int signal)
{
    live_outputs::undo_all();
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached while the signal's default action ends the program.
    ::_exit(128 + signal);
}

// A write past the file size limit or into a pipe without a reader makes the
// kernel send the writing thread SIGXFSZ or SIGPIPE as if from the process
// itself; a user's or another program's signal names its sender.
bool raised_by_own_write(int signal, const siginfo_t* info)
{
    return (signal == SIGXFSZ || signal == SIGPIPE) && info != nullptr && info->si_code == SI_USER &&
           info->si_pid == ::getpid();
}

extern "C" void on_stop_signal(int signal, siginfo_t* info, void*)
{
    const int saved_errno = errno;
    if (first_only_requests.load()) {
        int none = 0;
        // Threads writing past a limit each get their own signal; the write
        // fails too, so the frame fails and the stop goes on as one.
        if (stop_signal.compare_exchange_strong(none, signal) || raised_by_own_write(signal, info)) {
            stop_flag.store(true);
            errno = saved_errno;
            return;
        }
    }
    die_by(signal);
}

}  // namespace

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : named_stop_signals) {
        sigaddset(&set, signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        sigaddset(&set, signal);
    }
    return set;
}

void install_stop_handlers(first_stop_signal first)
{
    first_only_requests.store(first == first_stop_signal::requests_a_stop);
    struct sigaction action {};
    action.sa_sigaction = on_stop_signal;
    action.sa_flags = SA_SIGINFO;
    // One handler at a time in a thread: a second signal waits for the first.
    action.sa_mask = stop_signal_set();
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&action.sa_mask, signal) != 1) {
            continue;
        }
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

const std::atomic<bool>& stop_requested() { return stop_flag; }

void die_if_stop_requested()
{
    if (stop_flag.load()) {
        die_by(stop_signal.load());
    }
}

}  // namespace frameio
