#pragma once

#include <pthread.h>

namespace frameio {

// Starts a thread that runs `body(argument)` with the signals sent to the
// process blocked, so that they stay with the calling thread, as on the
// serial path, on any usable CPU but the caller's: a new thread is otherwise
// queued behind its busy creator and starts late, a large share of a frame's
// conversion on few CPUs. False when the system has no thread to give.
bool start_helper_thread(pthread_t& thread, void* (*body)(void*), void* argument);

}  // namespace frameio
