#pragma once

// The options that describe a headerless frame no size identifies:
// --layout NAME --bits N --size WxH [--stride BYTES] [--offset BYTES], read
// and checked, and the names and sizes of frames as messages show them.

#include <cstdint>
#include <optional>
#include <string>

#include "frameio/expected.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// The description's options as typed; none given: frames are known by size.
struct description_arguments {
    std::optional<std::string> layout;
    std::optional<std::string> bits;
    std::optional<std::string> size;
    std::optional<std::string> stride;
    std::optional<std::string> offset;
};

// The frame described, none when no option was given, or a message naming
// the option that cannot be: an unknown layout, bits it does not have, a
// width not whole groups, a stride shorter than the row, a zero size, or a
// frame of more bytes than a file can hold.
frameio::expected<std::optional<rawformat::frame_layout>, std::string> resolve_description(
    const description_arguments& arguments);

// "mipi 12-bit".
std::string format_name(rawformat::pixel_format format);

// "10, 12 or 14" or "10, 12, 14 or 16": the bits `packing` has.
std::string bits_of(rawformat::layout packing);

// "msb16le, msb, lsb, mipi, u16le or u16be".
std::string layout_names();

// "a row of 4055 samples is not whole mipi 12-bit groups of 2 samples".
std::string not_whole_groups(rawformat::pixel_format format, std::uint32_t width);

}  // namespace rawframe
