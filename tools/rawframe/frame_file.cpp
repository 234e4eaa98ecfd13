#include "frame_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace rawframe {

std::optional<frame_file> open_frame(const std::string& path, std::string& error)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, however long.
    frame_file file;
    file.fd = frameio::unique_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!file.fd || ::fstat(file.fd.get(), &status) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    file.size = static_cast<std::uint64_t>(status.st_size);
    file.kind = rawformat::identify_frame(file.size);
    return file;
}

std::string describe(const frame_file& file)
{
    if (!file.kind) {
        return "unknown (" + std::to_string(file.size) + " bytes)";
    }
    return std::to_string(file.kind->bits) + "-bit packed " + std::to_string(file.kind->geometry.width) +
           " x " + std::to_string(file.kind->geometry.height);
}

}  // namespace rawframe
