#pragma once

// Rows in any layout of pixel_format.hpp: unpacking to samples, packing
// samples, and converting between two formats through a sample buffer the
// caller provides. Each call checks its spans against the width once and
// refuses, touching nothing, what does not fit.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/export.hpp"
#include "rawformat/packed_groups.hpp"
#include "rawformat/pixel_format.hpp"

namespace rawformat {

enum class row_status {
    done,
    // The format does not exist, or the width is not whole groups of it
    // (msb takes any width), or its row would not fit in a size_t.
    width_not_whole_groups,
    // A span is shorter than the width needs; longer spans are fine.
    span_too_short,
    // pack: a sample above max_sample(format); convert: a sample of a u16
    // layout whose unused high bits are set.
    sample_too_large,
};

// Unpacks the row_length(format, width) bytes of `row` into the first
// `width` of `samples`. Samples of the u16 layouts are the words as stored,
// unused high bits included.
RAWFORMAT_EXPORT row_status unpack_layout_row(pixel_format format, std::span<const std::uint8_t> row,
                                              std::size_t width, std::span<sample> samples);

// Packs the first `width` of `samples` into the row_length(format, width)
// first bytes of `row`. Every sample is checked first: if one is above
// max_sample(format) the call returns sample_too_large and writes nothing.
RAWFORMAT_EXPORT row_status pack_layout_row(pixel_format format, std::span<const sample> samples,
                                            std::size_t width, std::span<std::uint8_t> row);

// Converts a row of `width` samples from one format to another, through the
// first `width` of `samples`. A format with fewer bits drops the low bits
// (truncation, as convert_row does); one with more shifts them left over
// zeros. Refused calls leave `output_row` untouched; `samples` is scratch and
// may have been written when the input held too large a sample.
RAWFORMAT_EXPORT row_status convert_layout_row(pixel_format from, std::span<const std::uint8_t> input_row,
                                               pixel_format to, std::span<std::uint8_t> output_row,
                                               std::size_t width, std::span<sample> samples);

}  // namespace rawformat
