/*
 * Reads a whole profile into memory, with the status of the file opened, and turns each failure
 * into a refusal with its message. open_to_read settles whether the file may be read at all; the
 * loop then collects its text up to a limit.
 */
#include "camera/profile_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "frameio/file_io.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

// A profile is a few lines; anything much longer is not one.
constexpr std::size_t longest_profile = 64 * 1024;

// Failures after opening use the default, as the file's owner is no longer in question.
frameio::unexpected<profile_refusal> refused(failure why, frameio::foreign_object foreign = frameio::foreign_object::none)
{
    return frameio::unexpected{profile_refusal{std::move(why), foreign}};
}

}  // namespace

frameio::expected<profile_file, profile_refusal> read_profile_file(const std::string& path, const char* what,
                                                                   const frameio::trusted_owners* trusted)
{
    const std::string cannot_read = std::string("cannot read the ") + what + " " + frameio::printable(path);
    profile_file file;
    const auto fd = frameio::open_to_read(path.c_str(), trusted, file.status);
    if (!fd) {
        // The owner's part of the error is passed on, so that read_sidecar can ignore the file
        // instead of failing.
        const frameio::name_error& error = fd.error();
        // EINVAL: what is there is no regular file.
        return refused(error.number == EINVAL ? file_failure(EINVAL, cannot_read + ": not a regular file", path)
                                              : system_failure(error.number, cannot_read, path),
                       error.foreign);
    }
    char buffer[4096];
    // `got` starts at 1 only to enter the loop, and after EINTR it is -1, so the loop goes on.
    // Reading stops at the first block past the limit, which bounds the memory used.
    for (ssize_t got = 1; got != 0 && file.text.size() <= longest_profile;) {
        got = ::read(fd->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return refused(system_failure(errno, cannot_read, path));
        }
        file.text.append(buffer, static_cast<std::size_t>(got));
    }
    // Measured on what was read, not on the file's stated size. Exactly 65536 bytes are still
    // accepted.
    if (file.text.size() > longest_profile) {
        return refused(file_failure(EFBIG,
                                    std::string("the ") + what + " " + frameio::printable(path) + " is longer than " +
                                        std::to_string(longest_profile / 1024) + " KiB",
                                    path));
    }
    return file;
}

}  // namespace rawframe
