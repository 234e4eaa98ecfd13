// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

void pack_msb16le14_ssse3(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const simd_layout_steps::packed_so_far done =
        simd_layout_steps::pack_msb_steps<14, msb16le_pack_order<14>>(samples, row, {});
    reference_pack({layout::msb16le, 14}, samples.subspan(done.samples), row.subspan(done.bytes));
}

}  // namespace rawformat
