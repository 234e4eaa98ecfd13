// Built with -mavx2; called only where the CPU has AVX2.

#include "layout_kernels.hpp"
#include "simd_layout_steps_avx2.hpp"

namespace rawformat {

template <unsigned bits>
void pack_msb_avx2(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    // Vector steps go first and report how many samples and bytes they finished.
    const simd_layout_steps::packed_so_far done = simd_layout_steps::pack_msb_steps_avx2<bits>(samples, row);
    // The portable packer starts a new stream at done.bytes, so the vector part must end on a byte
    // boundary.
    pack_stream_words<bit_stream::bit_order::msb_first, bits>(samples.subspan(done.samples),
                                                              row.subspan(done.bytes));
}

// The template is defined in this source file, so other files can link only to the widths
// instantiated here.
template void pack_msb_avx2<10>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_avx2<12>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_avx2<14>(std::span<const sample>, std::span<std::uint8_t>);

}  // namespace rawformat
