#include "helper_thread.hpp"

#include <sched.h>
#include <signal.h>

namespace frameio {

bool start_helper_thread(pthread_t& thread, void* (*body)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    cpu_set_t elsewhere;
    const int here = sched_getcpu();
    if (here >= 0 && sched_getaffinity(0, sizeof elsewhere, &elsewhere) == 0) {
        CPU_CLR(here, &elsewhere);
        if (CPU_COUNT(&elsewhere) > 0) {
            pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
        }
    }
    // Not those a write raises in the thread that makes it, SIGXFSZ past the
    // file size limit and SIGPIPE to a closed pipe: held there, they would
    // never be taken, and the run would end by a write error rather than by
    // the signal, as it does on one thread.
    sigset_t held;
    sigset_t before;
    sigfillset(&held);
    sigdelset(&held, SIGXFSZ);
    sigdelset(&held, SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &held, &before);
    const bool started = pthread_create(&thread, &attributes, body, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace frameio
