#pragma once

// The packed raw layouts a row of samples may take, at a given depth, and the
// sizes that follow from them. Every layout packs a row as whole groups of
// samples; a group is the fewest samples that fill a whole number of bytes
// (of 16-bit units, for msb16le). An msb row alone may end in part of a
// group: its stream then ends on the next byte boundary, padded with zero
// bits, as a TIFF row of packed samples does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "rawformat/packed_groups.hpp"

namespace rawformat {

enum class layout {
    // One bit stream per row, each sample most significant bit first, cut
    // into 16-bit units stored low byte first: the known camera frames.
    msb16le,
    // The same stream, its bytes in order: DNG. Rows of any width.
    msb,
    // One bit stream per row, each sample least significant bit first,
    // filling each byte from its bit 0: GenICam's Mono10p and Mono12p.
    lsb,
    // Per group, the high 8 bits of each sample one byte each, then the
    // group's remaining low bits as an lsb stream: MIPI CSI-2 RAW10/12/14.
    mipi,
    // One sample per 16-bit word, stored low byte first or high byte first.
    u16le,
    u16be,
};

inline constexpr std::array<layout, 6> all_layouts{layout::msb16le, layout::msb,   layout::lsb,
                                                   layout::mipi,    layout::u16le, layout::u16be};

struct pixel_format {
    layout packing;
    unsigned bits;

    friend constexpr bool operator==(const pixel_format&, const pixel_format&) = default;
};

constexpr std::string_view layout_name(layout packing)
{
    switch (packing) {
    case layout::msb16le: return "msb16le";
    case layout::msb: return "msb";
    case layout::lsb: return "lsb";
    case layout::mipi: return "mipi";
    case layout::u16le: return "u16le";
    case layout::u16be: return "u16be";
    }
    return "";
}

constexpr std::optional<layout> parse_layout(std::string_view name)
{
    for (const layout packing : all_layouts) {
        if (layout_name(packing) == name) {
            return packing;
        }
    }
    return std::nullopt;
}

constexpr bool is_word_layout(layout packing) { return packing == layout::u16le || packing == layout::u16be; }

// The packed layouts hold 10, 12 or 14 bits; a 16-bit word holds 16 as well.
// No value outside the enumeration has any.
constexpr bool layout_has_bits(layout packing, unsigned bits)
{
    const bool known = static_cast<std::size_t>(packing) < all_layouts.size();
    return known && (bits == 10 || bits == 12 || bits == 14 || (bits == 16 && is_word_layout(packing)));
}

// The format of that name at that depth, if the layout exists and has it.
constexpr std::optional<pixel_format> parse_pixel_format(std::string_view name, unsigned bits)
{
    const std::optional<layout> packing = parse_layout(name);
    if (!packing || !layout_has_bits(*packing, bits)) {
        return std::nullopt;
    }
    return pixel_format{*packing, bits};
}

struct group_shape {
    std::size_t samples;
    std::size_t bytes;
};

// The group of a format the layout has (see layout_has_bits): the fewest
// samples that fill whole bytes (whole 16-bit units for msb16le), which is
// also the group that mipi's byte of high bits per sample works in.
constexpr std::optional<group_shape> group_of(pixel_format format)
{
    if (!layout_has_bits(format.packing, format.bits)) {
        return std::nullopt;
    }
    if (is_word_layout(format.packing)) {
        return group_shape{1, 2};
    }
    const std::size_t stream_unit_bits = format.packing == layout::msb16le ? 16 : 8;
    const std::size_t samples = format.bits == 12 ? stream_unit_bits / 4 : stream_unit_bits / 2;
    return group_shape{samples, samples * format.bits / 8};
}

// Whether rows of `format` may end in part of a group: msb's, whose stream
// ends on a byte boundary.
constexpr bool has_ragged_rows(pixel_format format) { return format.packing == layout::msb; }

// Bytes in a row of `width` samples: none when the format does not exist,
// the width is not whole groups (msb: any width, its last byte padded), or
// the count does not fit in a size_t.
constexpr std::optional<std::size_t> row_length(pixel_format format, std::size_t width)
{
    const std::optional<group_shape> group = group_of(format);
    if (!group || (width % group->samples != 0 && !has_ragged_rows(format))) {
        return std::nullopt;
    }
    const std::size_t groups = width / group->samples;
    const std::size_t rest = width % group->samples;
    // rest < samples, so its bytes are fewer than a group's.
    const std::size_t rest_bytes = (rest * format.bits + 7) / 8;
    if (groups > (std::numeric_limits<std::size_t>::max() - rest_bytes) / group->bytes) {
        return std::nullopt;
    }
    return groups * group->bytes + rest_bytes;
}

// The largest sample a format holds; 0 for a format that does not exist.
constexpr sample max_sample(pixel_format format)
{
    if (!layout_has_bits(format.packing, format.bits)) {
        return 0;
    }
    return static_cast<sample>((std::uint32_t{1} << format.bits) - 1);
}

}  // namespace rawformat
