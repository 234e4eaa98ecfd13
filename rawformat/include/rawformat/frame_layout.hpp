#pragma once

// A headerless frame as a file holds it: `height` rows of `width` samples in
// one pixel format, each row starting `stride` bytes after the one before
// (the packed row, then padding), the first after `offset` bytes of header.

#include <cstdint>
#include <limits>
#include <optional>

#include "rawformat/pixel_format.hpp"

namespace rawformat {

struct frame_layout {
    pixel_format format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;
    std::uint64_t offset = 0;

    friend constexpr bool operator==(const frame_layout&, const frame_layout&) = default;
};

// The rows of `format` packed one after another, from the start of the file.
constexpr std::optional<frame_layout> packed_layout(pixel_format format, std::uint32_t width, std::uint32_t height)
{
    const std::optional<std::size_t> row = row_length(format, width);
    if (!row) {
        return std::nullopt;
    }
    return frame_layout{format, width, height, *row, 0};
}

// The bytes a file of this layout has, offset + height x stride; none when the
// format does not exist, the width is zero or not whole groups, the height is
// zero, the stride is shorter than the packed row, or the count overflows.
constexpr std::optional<std::uint64_t> file_size(const frame_layout& frame)
{
    const std::optional<std::size_t> row = row_length(frame.format, frame.width);
    if (!row || frame.width == 0 || frame.height == 0 || frame.stride < *row) {
        return std::nullopt;
    }
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    if (frame.stride > (most - frame.offset) / frame.height) {
        return std::nullopt;
    }
    return frame.offset + std::uint64_t{frame.height} * frame.stride;
}

}  // namespace rawformat
