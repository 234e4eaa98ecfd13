// Built with -mavx2; called only where the CPU has AVX2.

#include "layout_kernels.hpp"
#include "simd_layout_steps_avx2.hpp"

namespace rawformat {

void unpack_msb16le14_avx2(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::size_t done = simd_layout_steps::unpack_msb16le14_steps_avx2(row.data(), row.size(), samples.data());
    reference_unpack({layout::msb16le, 14}, row.subspan(done / 8 * 14), samples.subspan(done));
}

}  // namespace rawformat
