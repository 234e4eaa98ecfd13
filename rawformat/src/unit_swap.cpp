#include "rawformat/unit_swap.hpp"

#include <array>

#include "rawformat/cpu_dispatch.hpp"
#include "unit_swap_variants.hpp"

namespace rawformat {

void swap_unit_pairs(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
        const std::uint8_t first = in[i];  // read before writing, so that swapping in place works
        out[i] = in[i + 1];
        out[i + 1] = first;
    }
}

namespace {

using enum cpu_feature;

// A swap behind swap_units's check of its spans.
template <void (*swap)(std::span<const std::uint8_t>, std::span<std::uint8_t>)>
bool checked(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (input.size() != output.size()) {
        return false;
    }
    swap(input, output);
    return true;
}

// No AVX2 variant: a row is swapped at the speed of loads and stores, which
// SSSE3 already reaches.
constexpr std::array variants{
    unit_swap_variant{"reference", swap_units, usable_here<none>},
#if RAWFORMAT_X86_VARIANTS
    unit_swap_variant{"ssse3", checked<swap_units_ssse3>, usable_here<ssse3>},
#endif
};

}  // namespace

bool swap_units(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    return checked<swap_unit_pairs>(input, output);
}

std::span<const unit_swap_variant> unit_swap_variants() { return variants; }

// Never null: the reference runs everywhere.
unit_swap_variant best_unit_swap() { return *pick(variants); }

}  // namespace rawformat
