#pragma once

// What a frame file is, told by its size alone: a 12-bit packed frame of a
// known geometry, or the 10-bit packed frame that converting one gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rawformat/export.hpp"
#include "rawformat/frame_geometry.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawformat {

struct frame_kind {
    frame_geometry geometry;
    unsigned bits;  // 12 or 10

    constexpr std::size_t row_length() const
    {
        return bits == 12 ? geometry.input_row_length() : geometry.output_row_length();
    }
    constexpr std::uint64_t file_size() const { return std::uint64_t{geometry.height} * row_length(); }
    constexpr sample max_sample() const { return static_cast<sample>((1u << bits) - 1); }
};

constexpr std::optional<frame_kind> identify_frame(std::uint64_t file_size)
{
    for (const frame_geometry& geometry : known_geometries) {
        for (const unsigned bits : {12u, 10u}) {
            const frame_kind kind{geometry, bits};
            if (kind.file_size() == file_size) {
                return kind;
            }
        }
    }
    return std::nullopt;
}

// Unpacks one row of `width` samples (a multiple of 8) in the frame's layout
// into `samples`, at full depth. A row or sample span too short for the
// width is refused: the call returns false and touches nothing.
RAWFORMAT_EXPORT bool unpack_row(const frame_kind& kind, std::span<const std::uint8_t> row,
                                 std::size_t width, std::span<sample> samples);

}  // namespace rawformat
