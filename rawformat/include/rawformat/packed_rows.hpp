#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/export.hpp"
#include "rawformat/frame_geometry.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawformat {

// Widest row that callers size their fixed row buffers for.
inline constexpr std::size_t max_row_samples = 10000;

// Whether spans of these sizes hold every whole group of 8 samples of a row
// of `width` samples: the 12-bit input bytes, the sample buffer and the
// 10-bit output bytes. Compares counts of groups, so that no width, however
// large, can wrap the comparison around.
constexpr bool row_fits(std::size_t width, std::size_t input_bytes, std::size_t sample_count,
                        std::size_t output_bytes)
{
    const std::size_t groups = width / 8;
    return groups <= input_bytes / 12 && groups <= sample_count / 8 && groups <= output_bytes / 10;
}

// Converts one row of `width` samples from the 12-bit packed layout to the
// 10-bit packed layout, dropping each sample's two least significant bits
// (truncation: no rounding, no dither).
//
// The caller provides all storage: input_row holds packed12_length(width)
// bytes, samples has room for width samples and output_row for
// packed10_length(width) bytes. Width is a multiple of 8; any samples past the
// last whole group of 8 are left unconverted rather than read or written out
// of bounds. Spans too short for the width (see row_fits) are refused: the
// call returns false and touches nothing.
RAWFORMAT_EXPORT bool convert_row(std::span<const std::uint8_t> input_row, std::size_t width,
                                  std::span<sample> samples, std::span<std::uint8_t> output_row);

}  // namespace rawformat
