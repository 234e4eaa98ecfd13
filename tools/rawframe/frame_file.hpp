#pragma once

// Opening a frame file for reading and telling what it is.

#include <cstdint>
#include <optional>
#include <string>

#include "frameio/file_io.hpp"
#include "rawformat/frame_kind.hpp"

namespace rawframe {

struct frame_file {
    frameio::unique_fd fd;
    std::uint64_t size = 0;
    std::optional<rawformat::frame_kind> kind;  // none: a size no known frame has
};

// Opens `path` for reading, refusing anything but a regular file (a FIFO or
// a device would block or never end). On failure, says why in `error`.
std::optional<frame_file> open_frame(const std::string& path, std::string& error);

// "12-bit packed 4480 x 3348", or "unknown (123 bytes)".
std::string describe(const frame_file& file);

}  // namespace rawframe
