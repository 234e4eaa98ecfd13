#pragma once

// Opening a frame file for reading and telling what it is.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frameio/expected.hpp"
#include "frameio/file_io.hpp"
#include "rawformat/frame_kind.hpp"

namespace rawframe {

struct frame_file {
    frameio::unique_fd fd;
    struct stat status {};
    std::optional<rawformat::frame_kind> kind;  // none: a size no known frame has

    std::uint64_t size() const { return static_cast<std::uint64_t>(status.st_size); }
};

// Opens `path` for reading, refusing anything but a regular file (a FIFO or
// a device would block or never end). On failure, why.
frameio::expected<frame_file, std::string> open_frame(const std::string& path);

// "12-bit packed 4480 x 3348", or "unknown (123 bytes)".
std::string describe(const frame_file& file);

}  // namespace rawframe
