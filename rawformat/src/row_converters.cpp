#include "rawformat/row_converters.hpp"

#include <array>

#include "row_variants.hpp"

namespace rawformat {

namespace {

bool always() { return true; }

// A variant behind the same check of its spans as convert_row's.
template <void (*convert)(std::span<const std::uint8_t>, std::size_t, std::span<sample>,
                          std::span<std::uint8_t>)>
bool checked(std::span<const std::uint8_t> input_row, std::size_t width, std::span<sample> samples,
             std::span<std::uint8_t> output_row)
{
    if (!row_fits(width, input_row.size(), samples.size(), output_row.size())) {
        return false;
    }
    convert(input_row, width, samples, output_row);
    return true;
}

#if RAWFORMAT_X86_VARIANTS
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

constexpr std::array variants{
    row_converter_variant{"reference", convert_row, always},
    row_converter_variant{"words", checked<convert_row_words>, always},
#if RAWFORMAT_X86_VARIANTS
    row_converter_variant{"ssse3", checked<convert_row_ssse3>, has_ssse3},
    row_converter_variant{"avx2", checked<convert_row_avx2>, has_avx2},
#endif
};

}  // namespace

std::span<const row_converter_variant> row_converter_variants() { return variants; }

row_converter_variant best_row_converter()
{
    for (auto variant = variants.rbegin(); variant != variants.rend(); ++variant) {
        if (variant->runs_here()) {
            return *variant;
        }
    }
    return variants.front();
}

}  // namespace rawformat
