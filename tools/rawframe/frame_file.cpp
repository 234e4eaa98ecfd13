/*
 * Opens the path once and takes type, size and later reads from that one descriptor, so they
 * describe the same file even if the path is replaced meanwhile.
 */
#include "frame_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace rawframe {

frameio::expected<frame_file, std::string> open_frame(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, however long.
    frame_file file;
    file.fd = frameio::unique_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0) {
        // The text is built before `file` closes its descriptor, which could change errno.
        return frameio::unexpected{std::string(std::strerror(errno))};
    }
    if (!S_ISREG(file.status.st_mode)) {
        return frameio::unexpected{std::string("not a regular file")};
    }
    // Later reads should block as usual, so O_NONBLOCK alone is cleared and the other status flags
    // stay.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
        return frameio::unexpected{std::string(std::strerror(errno))};
    }
    // An unmatched size still succeeds, leaving `kind` empty for callers to check.
    file.kind = rawformat::identify_frame(file.size());
    return file;
}

std::string describe(const frame_file& file)
{
    if (!file.kind) {
        return "unknown (" + std::to_string(file.size()) + " bytes)";
    }
    return std::to_string(file.kind->bits) + "-bit packed " + std::to_string(file.kind->geometry.width) +
           " x " + std::to_string(file.kind->geometry.height);
}

}  // namespace rawframe
