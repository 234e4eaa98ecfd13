#pragma once

// The conversions that convert_layout_row makes in one pass, without a row
// of samples between the formats, and their faster variants, for tests and
// benchmarks; convert_layout_row already calls the fastest that runs here.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/export.hpp"
#include "rawformat/layout_rows.hpp"

namespace rawformat {

// A conversion between two formats with convert_layout_row's contract for
// them, its refusals included, and exactly its output.
using one_pass_converter = row_status (*)(std::span<const std::uint8_t> input_row, std::span<std::uint8_t> output_row,
                                          std::size_t width, std::span<sample> samples);

struct one_pass_variant {
    const char* name;
    pixel_format from;
    pixel_format to;
    one_pass_converter convert;
    bool (*runs_here)();  // whether this process may run its instructions
};

// Every one-pass conversion built into this library, whether or not this CPU
// can run it; for each pair of formats the portable one first.
RAWFORMAT_EXPORT std::span<const one_pass_variant> one_pass_variants();

}  // namespace rawformat
