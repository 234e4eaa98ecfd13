#pragma once

#include <pthread.h>

namespace frameio {

enum class placement {
    anywhere,
    // On any usable CPU but the caller's. A new thread is otherwise queued
    // behind its busy creator: measured on two CPUs, it started some 2 ms
    // late, a fifth of a frame's conversion. Converters feeding a writer on
    // many CPUs measured slower so placed, and start anywhere.
    away_from_caller,
};

// Starts a thread that runs `body(argument)` with every signal blocked, so
// that signals stay with the calling thread, as on the serial path. False
// when the system has no thread to give.
bool start_helper_thread(pthread_t& thread, void* (*body)(void*), void* argument, placement where);

}  // namespace frameio
