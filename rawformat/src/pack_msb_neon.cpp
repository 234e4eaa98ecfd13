// Built for AArch64, where Advanced SIMD is always present.

#include "layout_kernels.hpp"
#include "msb_pack_order.hpp"
#include "pack_msb_neon.hpp"

namespace rawformat {

template <unsigned bits>
void pack_msb_neon(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const neon_steps::packed_so_far done = neon_steps::pack_msb_steps<bits>(samples, row, msb_pack_order<bits>);
    // Packs what the 16-byte stores could not reach: at 10 bits, 16 samples fill 20 bytes, so one
    // step runs and 8 samples remain.
    pack_stream_words<bit_stream::bit_order::msb_first, bits>(samples.subspan(done.samples),
                                                              row.subspan(done.bytes));
}

// Other files can link only to the widths instantiated here; 12 bits has pack_msb12_neon.
template void pack_msb_neon<10>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_neon<14>(std::span<const sample>, std::span<std::uint8_t>);

}  // namespace rawformat
