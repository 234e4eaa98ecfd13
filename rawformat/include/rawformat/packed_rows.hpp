#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/frame_geometry.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawformat {

// Widest row that callers size their fixed row buffers for.
inline constexpr std::size_t max_row_samples = 10000;

// Converts one row of `width` samples from the 12-bit packed layout to the
// 10-bit packed layout, dropping each sample's two least significant bits
// (truncation: no rounding, no dither).
//
// The caller provides all storage: input_row holds packed12_length(width)
// bytes, samples has room for width samples and output_row for
// packed10_length(width) bytes. Width is a multiple of 8; any samples past the
// last whole group of 8 are left unconverted rather than read or written out
// of bounds.
void convert_row(std::span<const std::uint8_t> input_row, std::size_t width,
                 std::span<sample> samples, std::span<std::uint8_t> output_row);

}  // namespace rawformat
