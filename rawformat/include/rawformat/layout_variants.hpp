#pragma once

// The portable reference of every format and the faster variants of the
// rows users meet most, for tests and benchmarks; unpack_layout_row and
// pack_layout_row already call the fastest that runs here.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/export.hpp"
#include "rawformat/layout_rows.hpp"

namespace rawformat {

// The reference for any format, with the contract of unpack_layout_row and
// pack_layout_row: one bit stream per row, written from each layout's rule.
RAWFORMAT_EXPORT row_status reference_unpack_row(pixel_format format, std::span<const std::uint8_t> row,
                                                 std::size_t width, std::span<sample> samples);
RAWFORMAT_EXPORT row_status reference_pack_row(pixel_format format, std::span<const sample> samples,
                                               std::size_t width, std::span<std::uint8_t> row);

// A variant for one format, with the reference's contract, its refusals
// included, and exactly its output.
using row_unpacker = row_status (*)(std::span<const std::uint8_t> row, std::size_t width,
                                    std::span<sample> samples);
using row_packer = row_status (*)(std::span<const sample> samples, std::size_t width,
                                  std::span<std::uint8_t> row);

struct unpack_variant {
    const char* name;
    pixel_format format;
    row_unpacker unpack;
    bool (*runs_here)();  // whether this CPU has the instructions it needs
};

struct pack_variant {
    const char* name;
    pixel_format format;
    row_packer pack;
    bool (*runs_here)();
};

// Every faster variant built into this library, whether or not this CPU can
// run it; for each format the slowest first.
RAWFORMAT_EXPORT std::span<const unpack_variant> unpack_variants();
RAWFORMAT_EXPORT std::span<const pack_variant> pack_variants();

}  // namespace rawformat
