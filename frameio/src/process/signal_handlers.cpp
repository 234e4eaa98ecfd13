/*
 * Installs one handler for a list of signals but leaves those already ignored alone, so a program
 * started under nohup keeps ignoring SIGHUP.
 */
#include "frameio/process/signal_handlers.hpp"

#include <signal.h>

namespace frameio {

void handle_unless_ignored(std::span<const int> signals, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals) {
        // Listed signals block one another while the handler runs.
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : signals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

}  // namespace frameio
