#include "frameio/file_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace frameio {

unique_fd::~unique_fd()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool unique_fd::close()
{
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

namespace {

// Moves all of `bytes` through `call(data, size, done)`, which moves some of
// the `size` bytes at `data`, `done` having been moved before, and returns
// how many, as read and write do; again when a signal interrupted it. False
// on an error or an early end.
template <typename Bytes, typename Call>
bool move_all(std::span<Bytes> bytes, Call call)
{
    std::uint64_t done = 0;
    while (!bytes.empty()) {
        const ssize_t moved = call(bytes.data(), bytes.size(), done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(moved));
        done += static_cast<std::uint64_t>(moved);
    }
    return true;
}

}  // namespace

bool read_exactly(int fd, std::span<std::uint8_t> buffer)
{
    return move_all(buffer, [fd](std::uint8_t* data, std::size_t size, std::uint64_t) {
        return ::read(fd, data, size);
    });
}

bool pread_exactly(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset)
{
    return move_all(buffer, [fd, offset](std::uint8_t* data, std::size_t size, std::uint64_t done) {
        return ::pread(fd, data, size, static_cast<off_t>(offset + done));
    });
}

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    return move_all(bytes, [fd](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        return ::write(fd, data, size);
    });
}

bool pwrite_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    return move_all(bytes, [fd, offset](const std::uint8_t* data, std::size_t size, std::uint64_t done) {
        return ::pwrite(fd, data, size, static_cast<off_t>(offset + done));
    });
}

bool preallocate(int fd, std::uint64_t size)
{
    if (size == 0) {
        return true;
    }
    // One reservation at a time: made side by side, each takes part of what
    // room there is, none gets all it needs, and none of the files fits.
    static pthread_mutex_t one_at_a_time = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&one_at_a_time);
    int result = 0;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    pthread_mutex_unlock(&one_at_a_time);
    errno = error;
    if (result == 0 || errno == EOPNOTSUPP || errno == ENODEV || errno == ESPIPE || errno == ENOSYS) {
        return true;
    }
    if (errno != ENOSPC && errno != EDQUOT) {
        return false;
    }
    // What part of the reservation was made is given back: the file is
    // written as far as the room goes, or fails for want of it.
    struct stat status {};
    return ::fstat(fd, &status) == 0 && ::ftruncate(fd, status.st_size) == 0;
}

}  // namespace frameio
