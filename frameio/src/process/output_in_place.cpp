// The output written into the file at its name: where no temporary file may
// be made beside it, or its name cannot reach it.

#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "frameio/process/output_file.hpp"
#include "live_outputs.hpp"
#include "output_descriptors.hpp"

namespace frameio {

int lock_exclusively(int fd)
{
    constexpr int wait_ms = 10;
    constexpr int longest_ms = 10000;
    for (int waited = 0;; waited += wait_ms) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return errno;
        }
        if (waited >= longest_ms) {
            return EWOULDBLOCK;
        }
        const timespec pause{0, wait_ms * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

// Written in place where the caller allows it, else `error`.
output_error output_file::in_place_or(int error, nlink_t own_links)
{
    if (!single_writer_ || (own_links != 0 && !fall_back_in_place_)) {
        return {error, own_links != 0};
    }
    const int failure = start_in_place(own_links);
    return {failure, false, failure == EPERM && !existing_->may_write_into ? foreign_object::file : foreign_object::none};
}

int output_file::start_in_place(nlink_t own_links)
{
    if (!existing_->may_write_into) {
        return EPERM;
    }
    if (const int error = make_existing_writable(); error != 0) {
        return error;
    }
    if (const int error = refuse_other_links(own_links); error != 0) {
        return error;
    }
    const int fd = existing_->fd.get();
    // Runs at once would mix their outputs in one file: one at a time, until
    // the output is closed.
    if (const int error = lock_exclusively(fd); error != 0) {
        return error;
    }
    if (const int error = drop_unsafe_bits(); error != 0) {
        return error;
    }
    live_outputs::mark_in_place(slot_, fd);
    way_ = way::in_place;
    return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

// A file written into has no other names, which would change with it: beside
// the output's own name, `own_links` (none for a file its name cannot reach).
int output_file::refuse_other_links(nlink_t own_links) const
{
    struct stat now {};
    if (::fstat(existing_->fd.get(), &now) != 0) {
        return errno;
    }
    return now.st_nlink > own_links ? EMLINK : 0;
}

// A file written into keeps its owner, but no setuid, setgid or sticky bit
// and no read bits that what it is made from withholds.
int output_file::drop_unsafe_bits() const
{
    const mode_t mode = existing_->status.st_mode;
    const mode_t kept = mode & 0777 & ~withheld_;
    if ((mode & 07777) == kept) {
        return 0;
    }
    return ::fchmod(existing_->fd.get(), kept) == 0 ? 0 : errno;
}

// The output written in place must be known whole while it can still be
// emptied, so it is flushed before the close.
int output_file::finish_in_place()
{
    if (::fdatasync(existing_->fd.get()) != 0) {
        return errno;
    }
    live_outputs::unmark_in_place(slot_);
    way_ = way::direct;  // nothing left to empty
    return existing_->fd.close() ? 0 : errno;
}

}  // namespace frameio
