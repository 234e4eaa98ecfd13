// Built with -mavx2; called only where the CPU has AVX2.

#include "layout_kernels.hpp"
#include "simd_layout_steps_avx2.hpp"

namespace rawformat {

void unpack_msb16le12_avx2(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    using namespace simd_layout_steps;
    const std::size_t done = unpack12_steps_avx2(msb16le12_step, row.data(), row.size(), samples.data());
    unpack_msb16le12_groups(row.subspan(done / 2 * 3), samples.subspan(done));
}

}  // namespace rawformat
