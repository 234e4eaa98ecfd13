// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include "layout_kernels.hpp"
#include "unpack14_lanes.hpp"

namespace rawformat {

// Two groups of 4 samples per step, on mipi14_lanes: each high byte at the
// top of its lane, shifted down by 2, and the low 6 bits shifted down by
// their place in their lane.
void unpack_mipi14_neon(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const uint8x16_t first = vld1q_u8(mipi14_lanes.first.data());
    const uint8x16_t rest = vld1q_u8(mipi14_lanes.rest.data());
    const int16x8_t low_bits_down = vnegq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(mipi14_lanes.shift.data()))));
    const uint16x8_t six_bits = vdupq_n_u16(0x3F);
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row.size(); at += 14, done += 8) {
        const uint8x16_t bytes = vld1q_u8(row.data() + at);
        const uint16x8_t high = vshrq_n_u16(vreinterpretq_u16_u8(vqtbl1q_u8(bytes, first)), 2);
        const uint16x8_t low =
            vandq_u16(vshlq_u16(vreinterpretq_u16_u8(vqtbl1q_u8(bytes, rest)), low_bits_down), six_bits);
        vst1q_u16(samples.data() + done, vorrq_u16(high, low));
    }
    reference_unpack({layout::mipi, 14}, row.subspan(done / 4 * 7), samples.subspan(done));
}

}  // namespace rawformat
