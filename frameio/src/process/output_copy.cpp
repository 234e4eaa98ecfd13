// The complete output copied into the file at its name, where that file may
// be written but not replaced (another user's file in a sticky directory, a
// file mounted over).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/output_file.hpp"
#include "frameio/process/stop_signals.hpp"
#include "live_outputs.hpp"
#include "output_descriptors.hpp"

namespace frameio {

namespace {

// Holds the stop signals back in this thread, so that what it does now
// finishes before any of them is taken. Leaves errno as it was.
class stop_signals_held {
public:
    stop_signals_held()
    {
        const sigset_t set = stop_signal_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    stop_signals_held(const stop_signals_held&) = delete;
    stop_signals_held& operator=(const stop_signals_held&) = delete;
    ~stop_signals_held()
    {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = error;
    }

private:
    sigset_t previous_;
};

// Copies the first `size` bytes of `from` over the start of `to`.
int copy_bytes(int from, int to, std::uint64_t size)
{
    static std::uint8_t buffer[64 * 1024];
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - done));
        const std::span<std::uint8_t> bytes(buffer, chunk);
        if (!pread_exactly(from, bytes, done) || !pwrite_all(to, bytes, done)) {
            return errno != 0 ? errno : EIO;
        }
        done += chunk;
    }
    return 0;
}

}  // namespace

// Copies the complete temporary file into the existing output, which keeps
// its earlier content until the copy begins and must then not stop halfway:
// its space is reserved first, and the stop signals wait for the end.
int output_file::copy_into_existing()
{
    if (!existing_->may_write_into) {
        return EPERM;
    }
    if (const int error = make_existing_writable(); error != 0) {
        return error;
    }
    const int into = existing_->fd.get();
    const unique_fd finished(::openat(target_.directory, temporary_.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat finished_status {};
    struct stat now {};
    if (!finished || ::fstat(finished.get(), &finished_status) != 0) {
        return errno;
    }
    if (!same_file(finished_status, temporary_.status) ||
        ::fstatat(target_.directory, target_.name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(now, existing_->status)) {
        return ESTALE;
    }
    if (const int error = lock_exclusively(into); error != 0) {
        return error;
    }
    // Checked now, not when it was opened: a link may have been made since.
    if (const int error = refuse_other_links(1); error != 0) {
        return error;
    }
    if (const int error = drop_unsafe_bits(); error != 0) {
        return error;
    }
    const auto size = static_cast<std::uint64_t>(finished_status.st_size);
    int reserved = 0;
    do {
        reserved = size == 0 ? 0 : ::fallocate(into, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (reserved != 0 && errno == EINTR);
    if (reserved != 0) {
        return errno;
    }
    const stop_signals_held held;
    int error = copy_bytes(finished.get(), into, size);
    if (error == 0 && (::ftruncate(into, static_cast<off_t>(size)) != 0 || ::fdatasync(into) != 0)) {
        error = errno;
    }
    if (error != 0) {
        // Some earlier, some new: empty, never mixed.
        (void)::ftruncate(into, 0);
        return error;
    }
    ::unlinkat(target_.directory, temporary_.name, 0);
    live_outputs::unmark(slot_);
    temporary_.live = false;
    return existing_->fd.close() ? 0 : errno;
}

}  // namespace frameio
