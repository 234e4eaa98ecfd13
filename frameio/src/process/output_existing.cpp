// The file found at the output's name, opened again for writing.

#include <fcntl.h>

#include <cerrno>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/output_file.hpp"
#include "output_descriptors.hpp"

namespace frameio {

// Opens the existing output for writing by the name it was found by, never
// through a link put there since, and checks that it is still that file. One
// that no name reaches is opened as the kernel gives it.
int output_file::reopen_for_writing(unique_fd& reopened) const
{
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (target_.directory != -1) {
        // O_CREAT, so that the kernel's protections of FIFOs and files in
        // sticky directories apply too; never where a link led.
        reopened = unique_fd(::openat(target_.directory, target_.name,
                                      flags | O_NOFOLLOW | (target_checked_ ? 0 : O_CREAT), new_mode_));
    } else {
        reopened = unique_fd(::open(descriptor_path(existing_->fd.get()).text, flags));
    }
    struct stat now {};
    if (!reopened || ::fstat(reopened.get(), &now) != 0) {
        return errno;
    }
    return same_file(now, existing_->status) ? 0 : ESTALE;
}

int output_file::make_existing_writable()
{
    if (existing_->writable) {
        return 0;
    }
    unique_fd writable;
    if (const int error = reopen_for_writing(writable); error != 0) {
        return error;
    }
    existing_->fd = std::move(writable);
    existing_->writable = true;
    return clear_nonblocking(existing_->fd.get());
}

}  // namespace frameio
