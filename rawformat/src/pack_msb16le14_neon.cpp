// Built for AArch64, where Advanced SIMD is always present.

#include "layout_kernels.hpp"
#include "msb_pack_order.hpp"
#include "pack_msb_neon.hpp"

namespace rawformat {

void pack_msb16le14_neon(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const neon_steps::packed_so_far done = neon_steps::pack_msb_steps<14>(samples, row, msb16le_pack_order<14>);
    reference_pack({layout::msb16le, 14}, samples.subspan(done.samples), row.subspan(done.bytes));
}

}  // namespace rawformat
