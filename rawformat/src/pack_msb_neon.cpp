// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include <cstddef>

#include "layout_kernels.hpp"
#include "msb_pack_order.hpp"

namespace rawformat {

// 8 samples to `bits` bytes per step: each pair joined in a 32-bit lane,
// first on top, then each two pairs in a 64-bit lane, then a table lookup
// takes the bytes in msb_pack_order.
template <unsigned bits>
void pack_msb_neon(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const uint8x16_t byte_order = vld1q_u8(msb_pack_order<bits>.data());
    std::size_t done = 0;
    std::size_t at = 0;
    for (; done + 8 <= samples.size() && at + 16 <= row.size(); done += 8, at += bits) {
        const uint32x4_t words = vreinterpretq_u32_u16(vld1q_u16(samples.data() + done));
        const uint32x4_t pairs = vorrq_u32(vshlq_n_u32(vandq_u32(words, vdupq_n_u32(0xFFFF)), bits),
                                           vshrq_n_u32(words, 16));
        const uint64x2_t halves = vreinterpretq_u64_u32(pairs);
        const uint64x2_t quads = vorrq_u64(vshlq_n_u64(vandq_u64(halves, vdupq_n_u64(0xFFFFFFFF)), 2 * bits),
                                           vshrq_n_u64(halves, 32));
        vst1q_u8(row.data() + at, vqtbl1q_u8(vreinterpretq_u8_u64(quads), byte_order));
    }
    pack_stream_words<bit_stream::bit_order::msb_first, bits>(samples.subspan(done), row.subspan(at));
}

template void pack_msb_neon<10>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_neon<14>(std::span<const sample>, std::span<std::uint8_t>);

}  // namespace rawformat
