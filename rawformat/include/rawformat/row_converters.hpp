#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/packed_rows.hpp"

namespace rawformat {

// A row conversion with convert_row's contract, its refusal of short spans
// included, and exactly its output. Faster variants may leave the sample
// buffer unused.
using row_converter = bool (*)(std::span<const std::uint8_t> input_row, std::size_t width,
                               std::span<sample> samples, std::span<std::uint8_t> output_row);

struct row_converter_variant {
    const char* name;
    row_converter convert;
    bool (*runs_here)();  // whether this CPU has the instructions it needs
};

// Every variant built into this library, the portable reference first and the
// fastest last, whether or not this CPU can run it.
RAWFORMAT_EXPORT std::span<const row_converter_variant> row_converter_variants();

// The fastest variant this CPU can run. Decide once, then call it per row.
RAWFORMAT_EXPORT row_converter_variant best_row_converter();

}  // namespace rawformat
