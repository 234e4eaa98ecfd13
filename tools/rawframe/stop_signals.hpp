#pragma once

// How rawframe ends when interrupted, hung up, killed by a closed pipe or
// stopped by a file size limit: temporary files removed, then death by that
// same signal, so that a calling shell or script sees what happened.

#include <atomic>

namespace rawframe {

enum class first_stop_signal {
    ends_the_run,     // remove temporary files and die by it at once
    requests_a_stop,  // only set stop_requested(); a second signal ends the run
};

// Handles SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ; one that
// was ignored when the program started stays ignored.
void install_stop_handlers(first_stop_signal first);

// True once a stop was requested.
const std::atomic<bool>& stop_requested();

// After a requested stop, removes any temporary file left and dies by the
// signal that asked to stop; returns at once if none did.
void die_if_stop_requested();

}  // namespace rawframe
