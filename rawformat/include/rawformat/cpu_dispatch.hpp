#pragma once

// The one place where every vector kernel's variant is chosen, rawformat's
// and those of programs built on it: which instruction sets this process may
// use, and the pick from a kernel's list of variants. An environment
// variable RAWFORMAT_VARIANTS of "portable" holds every pick of the process
// to the portable kernels, as on a CPU with no vector instructions; it is
// read once, at the first question. Unset or any other value: the fastest
// variant the CPU runs.

#include <cstdint>
#include <ranges>

#include "rawformat/export.hpp"

namespace rawformat {

// What a variant's instructions need of the CPU; `none` for portable code.
enum class cpu_feature : std::uint8_t { none, ssse3, avx2, neon };

// Whether this process may run code built for `feature`: portable code
// always, the others where the CPU has them and RAWFORMAT_VARIANTS is not
// "portable".
RAWFORMAT_EXPORT bool usable(cpu_feature feature);

// usable(feature) in the shape of a variant list's runs_here.
template <cpu_feature feature>
bool usable_here()
{
    return usable(feature);
}

// The fastest variant this process may run among those `wanted` accepts:
// the last of `variants`, listed slowest first, whose runs_here() holds;
// nullptr when none does.
template <std::ranges::forward_range Variants, typename Wanted>
const std::ranges::range_value_t<Variants>* pick(Variants&& variants, Wanted wanted)
{
    const std::ranges::range_value_t<Variants>* fastest = nullptr;
    for (const auto& variant : variants) {
        if (wanted(variant) && variant.runs_here()) {
            fastest = &variant;
        }
    }
    return fastest;
}

// The fastest of all `variants`.
template <std::ranges::forward_range Variants>
const std::ranges::range_value_t<Variants>* pick(Variants&& variants)
{
    return pick(variants, [](const auto&) { return true; });
}

}  // namespace rawformat
