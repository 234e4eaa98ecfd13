#pragma once

// A headerless frame no size identifies, described by its layout, depth,
// size, stride and header, checked once; and the names and sizes of frames
// as messages show them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "rawframe/failure.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// A frame as its user describes it.
struct frame_description {
    rawformat::pixel_format format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint64_t> stride;  // none: the packed row
    std::uint64_t offset = 0;             // bytes before the first row
};

// How messages name each part of a description as its caller took it:
// "--bits '13'". A failure's subject is the part that cannot be.
struct description_names {
    std::string bits;
    std::string size;
    std::string stride;
};

// The bytes of a row of `description`'s width, or why it has none, of the
// part named: bits the layout does not have, a zero size, or a width not
// whole groups. The first of describe_frame's checks.
outcome<std::size_t> described_row(const frame_description& description, const description_names& names);

// The frame described, or why it cannot be, of the part named: bits the
// layout does not have, a zero size, a width not whole groups, a stride
// shorter than the row, or more bytes than a file can hold.
outcome<rawformat::frame_layout> describe_frame(const frame_description& description,
                                                const description_names& names);

// The refusals of a description's parts that are not values of their kind,
// for whatever reads them (option text, Python's numbers), of the part named.
failure not_a_layout(const std::string& subject);
failure bits_not_of(rawformat::layout packing, const std::string& subject);
failure not_a_size(const std::string& subject);
failure not_bytes(const std::string& subject);

// "mipi 12-bit".
std::string format_name(rawformat::pixel_format format);

// "10, 12 or 14" or "10, 12, 14 or 16": the bits `packing` has.
std::string bits_of(rawformat::layout packing);

// "msb16le, msb, lsb, mipi, u16le or u16be".
std::string layout_names();

// "a row of 4055 samples is not whole mipi 12-bit groups of 2 samples".
std::string not_whole_groups(rawformat::pixel_format format, std::uint32_t width);

}  // namespace rawframe
