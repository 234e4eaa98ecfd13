// Built with -mssse3; called only where the CPU has SSSE3.

#include <tmmintrin.h>

#include "simd_steps.hpp"
#include "unit_swap_variants.hpp"

namespace rawformat {

void swap_units_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    using namespace simd_steps;
    const __m128i swap = load(unit_swap_shuffle.data());
    const std::size_t steps = input.size() / 16;
    for (std::size_t step = 0; step < steps; ++step) {
        store(output.data() + 16 * step, _mm_shuffle_epi8(load(input.data() + 16 * step), swap));
    }
    swap_unit_pairs(input.subspan(16 * steps), output.subspan(16 * steps));
}

}  // namespace rawformat
