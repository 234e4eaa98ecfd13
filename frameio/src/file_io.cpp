#include "frameio/file_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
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

thread_local const interruption_check* current_check = nullptr;

// What follows a read or write asked for `asked` bytes that returned
// `moved`: going on past the bytes moved; the call again, after a signal,
// unless the thread's interruption check says no; or the end, errno set. A
// write that a signal cuts short after moving some bytes returns that many,
// not EINTR, so `writes` asks after a short move too.
enum class after_call { go_on, again, stop };

after_call after(ssize_t moved, std::size_t asked, bool writes)
{
    const bool cut_short = moved < 0 ? errno == EINTR : writes && static_cast<std::size_t>(moved) < asked;
    if (cut_short && !interruption_check::go_on()) {
        errno = EINTR;
        return after_call::stop;
    }
    if (moved < 0 && errno == EINTR) {
        return after_call::again;
    }
    return moved <= 0 ? after_call::stop : after_call::go_on;
}

// Moves all of `bytes` through `call(data, size, done)`, which moves some of
// the `size` bytes at `data`, `done` having been moved before, and returns
// how many, as read and write do, each return judged as above. False on an
// error or an early end.
template <typename Bytes, typename Call>
bool move_all(std::span<Bytes> bytes, bool writes, Call call)
{
    std::uint64_t done = 0;
    while (!bytes.empty()) {
        const ssize_t moved = call(bytes.data(), bytes.size(), done);
        const after_call next = after(moved, bytes.size(), writes);
        if (next == after_call::again) {
            continue;
        }
        if (next == after_call::stop) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(moved));
        done += static_cast<std::uint64_t>(moved);
    }
    return true;
}

}  // namespace

interruption_check::interruption_check(bool (*go_on)(void*), void* context)
    : go_on_(go_on), context_(context), outer_(std::exchange(current_check, this))
{
}

interruption_check::~interruption_check() { current_check = outer_; }

bool interruption_check::go_on()
{
    // errno is the interrupted call's, for the caller to see.
    const int error = errno;
    const bool going_on = current_check == nullptr || current_check->go_on_(current_check->context_);
    errno = error;
    return going_on;
}

bool pread_exactly(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset)
{
    return move_all(buffer, false, [fd, offset](std::uint8_t* data, std::size_t size, std::uint64_t done) {
        return ::pread(fd, data, size, static_cast<off_t>(offset + done));
    });
}

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    return move_all(bytes, true, [fd](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        return ::write(fd, data, size);
    });
}

bool write_all(int fd, std::span<const std::span<const std::uint8_t>> pieces)
{
    // The pieces not yet written, from `done` bytes into the first; given
    // to each call a batch at a time, on the stack, as this library uses
    // no heap of the C++ library's.
    std::size_t first = 0;
    std::size_t done = 0;
    while (true) {
        std::array<iovec, 64> batch{};
        std::size_t count = 0;
        std::size_t asked = 0;
        for (std::size_t piece = first; piece < pieces.size() && count < batch.size(); ++piece) {
            const std::size_t from = piece == first ? done : 0;
            if (pieces[piece].size() > from) {
                batch[count++] = {const_cast<std::uint8_t*>(pieces[piece].data() + from), pieces[piece].size() - from};
                asked += pieces[piece].size() - from;
            }
        }
        if (count == 0) {
            return true;
        }
        const ssize_t moved = ::writev(fd, batch.data(), static_cast<int>(count));
        const after_call next = after(moved, asked, true);
        if (next == after_call::again) {
            continue;
        }
        if (next == after_call::stop) {
            return false;
        }
        for (auto left = static_cast<std::size_t>(moved); left > 0;) {
            const std::size_t rest = pieces[first].size() - done;
            if (left < rest) {
                done += left;
                break;
            }
            left -= rest;
            ++first;
            done = 0;
        }
    }
}

bool pwrite_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    return move_all(bytes, true, [fd, offset](const std::uint8_t* data, std::size_t size, std::uint64_t done) {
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
