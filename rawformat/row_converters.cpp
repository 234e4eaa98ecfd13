/*
 * Holds the table of 12-bit to 10-bit row conversions built into the library and hands out either
 * the whole table or its best entry for this CPU.
 */
#include "rawformat/row_converters.hpp"

#include <array>

#include "rawformat/cpu_features.hpp"
#include "rawformat/row_variants.hpp"

namespace rawformat {

namespace {

using namespace cpu;

// Keep the slowest first: the pick scans from the back.
constexpr std::array variants{
    row_converter_variant{"reference", convert_row, always},
    row_converter_variant{"words", convert_row_words, always},
#if RAWFORMAT_X86_VARIANTS
    row_converter_variant{"ssse3", convert_row_ssse3, has_ssse3},
    row_converter_variant{"avx2", convert_row_avx2, has_avx2},
#endif
};

}  // namespace

std::span<const row_converter_variant> row_converter_variants() { return variants; }

row_converter_variant best_row_converter() { return fastest_that_runs(variants); }

}  // namespace rawformat
