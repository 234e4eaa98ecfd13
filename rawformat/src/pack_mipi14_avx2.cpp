// Built with -mavx2; called only where the CPU has AVX2.

#include "layout_kernels.hpp"
#include "simd_layout_steps_avx2.hpp"

namespace rawformat {

void pack_mipi14_avx2(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const simd_layout_steps::packed_so_far done = simd_layout_steps::pack_mipi14_steps_avx2(samples, row);
    pack_mipi14_words(samples.subspan(done.samples), row.subspan(done.bytes));
}

}  // namespace rawformat
