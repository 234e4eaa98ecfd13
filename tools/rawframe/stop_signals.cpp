#include "stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "frameio/process/signal_handlers.hpp"
#include "temporary_file.hpp"

namespace rawframe {

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

std::atomic<int> stop_signal{0};  // the first one, once it asked to stop
std::atomic<bool> stop_flag{false};
bool first_only_requests = false;  // set before any handler is installed

[[noreturn]] void die_by(int signal)
{
    remove_live_temporaries();
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached while the signal's default action ends the program.
    ::_exit(128 + signal);
}

extern "C" void on_stop_signal(int signal)
{
    const int saved_errno = errno;
    int none = 0;
    if (first_only_requests && stop_signal.compare_exchange_strong(none, signal)) {
        stop_flag.store(true);
        errno = saved_errno;
        return;
    }
    die_by(signal);
}

}  // namespace

void install_stop_handlers(first_stop_signal first)
{
    first_only_requests = first == first_stop_signal::requests_a_stop;
    frameio::handle_unless_ignored(stop_signals, on_stop_signal);
}

const std::atomic<bool>& stop_requested() { return stop_flag; }

void die_if_stop_requested()
{
    if (stop_flag.load()) {
        die_by(stop_signal.load());
    }
}

}  // namespace rawframe
