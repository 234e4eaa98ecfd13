// A device or a FIFO at the output's name, written as it is.

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "frameio/process/output_file.hpp"
#include "output_descriptors.hpp"

namespace frameio {

int output_file::start_direct()
{
    way_ = way::direct;
    existing_file& existing = *existing_;
    if (!S_ISFIFO(existing.status.st_mode)) {
        if (existing.writable) {
            return 0;
        }
        const int error = reopen_for_writing(existing.fd);
        return error != 0 ? error : clear_nonblocking(existing.fd.get());
    }
    // Written through a descriptor that only writes, so that the run is no
    // reader of its own FIFO: once the last reader goes, a write ends the run
    // by SIGPIPE, and no reader at all fails at once instead of waiting.
    unique_fd opened = std::move(existing.fd);
    int error = 0;
    if (existing.writable) {
        existing.fd = unique_fd(::open(descriptor_path(opened.get()).text, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        error = existing.fd ? 0 : errno;
    } else {
        existing.fd = std::move(opened);
        error = reopen_for_writing(existing.fd);
    }
    opened = unique_fd();
    if (error != 0) {
        return error == ENXIO ? EPIPE : error;
    }
    pollfd state{existing.fd.get(), POLLOUT, 0};
    if (::poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0) {
        return EPIPE;
    }
    return clear_nonblocking(existing.fd.get());
}

}  // namespace frameio
