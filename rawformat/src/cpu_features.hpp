#pragma once

// What the CPU can run, asked once by the places that choose a variant.

#include <array>
#include <cstddef>

namespace rawformat::cpu {

inline bool always() { return true; }

#if RAWFORMAT_X86_VARIANTS
inline bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

#if RAWFORMAT_NEON_VARIANTS
// Advanced SIMD is part of every AArch64 CPU.
inline bool has_neon() { return true; }
#endif

// The last of `variants` (listed slowest first) that this CPU runs; the first
// always does.
template <typename Variant, std::size_t N>
const Variant& fastest_that_runs(const std::array<Variant, N>& variants)
{
    for (auto variant = variants.rbegin(); variant != variants.rend(); ++variant) {
        if (variant->runs_here()) {
            return *variant;
        }
    }
    return variants.front();
}

}  // namespace rawformat::cpu
