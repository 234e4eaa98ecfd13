#include "rawformat/unit_swap.hpp"

#include <array>

#include "rawformat/cpu_features.hpp"
#include "rawformat/unit_swap_variants.hpp"

namespace rawformat {

void swap_units(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
        const std::uint8_t first = input[i];
        output[i] = input[i + 1];
        output[i + 1] = first;
    }
}

namespace {

using namespace cpu;

// An AVX2 variant measured no faster than SSSE3: a row is swapped at the
// speed of loads and stores either way.

constexpr std::array variants{
    unit_swap_variant{"reference", swap_units, always},
#if RAWFORMAT_X86_VARIANTS
    unit_swap_variant{"ssse3", swap_units_ssse3, has_ssse3},
#endif
};

}  // namespace

std::span<const unit_swap_variant> unit_swap_variants() { return variants; }

unit_swap_variant best_unit_swap() { return fastest_that_runs(variants); }

}  // namespace rawformat
