/*
 * Gathers the row converters built for this target into one constant table and hands out either
 * the whole table or the entry that pick selects. The table's faster variants go through a wrapper
 * that tests the span sizes before converting.
 */
#include "rawformat/row_converters.hpp"

#include <array>

#include "rawformat/cpu_dispatch.hpp"
#include "row_variants.hpp"

namespace rawformat {

namespace {

using enum cpu_feature;

// A variant behind the same check of its spans as convert_row's.
template <void (*convert)(std::span<const std::uint8_t>, std::size_t, std::span<sample>,
                          std::span<std::uint8_t>)>
bool checked(std::span<const std::uint8_t> input_row, std::size_t width, std::span<sample> samples,
             std::span<std::uint8_t> output_row)
{
    if (!row_fits(width, input_row.size(), samples.size(), output_row.size())) {
        // Nothing has been written to samples or output_row at this point.
        return false;
    }
    convert(input_row, width, samples, output_row);
    return true;
}

// convert_row stands unwrapped because it checks its spans itself.
constexpr std::array variants{
    row_converter_variant{"reference", convert_row, usable_here<none>},
    row_converter_variant{"words", checked<convert_row_words>, usable_here<none>},
#if RAWFORMAT_X86_VARIANTS
    row_converter_variant{"ssse3", checked<convert_row_ssse3>, usable_here<ssse3>},
    row_converter_variant{"avx2", checked<convert_row_avx2>, usable_here<avx2>},
#endif
};

}  // namespace

// The table is fixed at compile time, so it also lists variants this CPU may lack the instructions
// for; consult an entry's usable_here check before calling it.
std::span<const row_converter_variant> row_converter_variants() { return variants; }

// Never null: the portable variants run everywhere.
row_converter_variant best_row_converter() { return *pick(variants); }

}  // namespace rawformat
