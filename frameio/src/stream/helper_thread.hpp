#pragma once

#include <pthread.h>

namespace frameio {

// Starts a thread that runs `body(argument)` with the signals sent to the
// process blocked, so that they stay with the calling thread, as on the
// serial path, on any usable CPU but the caller's: a new thread is otherwise
// queued behind its busy creator, and measured on two CPUs it started some
// 2 ms late, a fifth of a frame's conversion. False when the system has no
// thread to give.
bool start_helper_thread(pthread_t& thread, void* (*body)(void*), void* argument);

}  // namespace frameio
