// Built with -mavx2; called only where the CPU has AVX2.

#include "layout_kernels.hpp"
#include "simd_layout_steps_avx2.hpp"

namespace rawformat {

void unpack_mipi10_avx2(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::size_t done = simd_layout_steps::unpack10_steps_avx2(row.data(), row.size(), samples.data());
    unpack_mipi10_words(row.subspan(done / 4 * 5), samples.subspan(done));
}

}  // namespace rawformat
