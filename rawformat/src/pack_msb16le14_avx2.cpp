// Built with -mavx2; called only where the CPU has AVX2.

#include "layout_kernels.hpp"
#include "simd_layout_steps_avx2.hpp"

namespace rawformat {

void pack_msb16le14_avx2(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const simd_layout_steps::packed_so_far done =
        simd_layout_steps::pack_msb_steps_avx2<14, msb16le_pack_order<14>>(samples, row);
    reference_pack({layout::msb16le, 14}, samples.subspan(done.samples), row.subspan(done.bytes));
}

}  // namespace rawformat
