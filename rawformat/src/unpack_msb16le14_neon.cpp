// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include "layout_kernels.hpp"
#include "unpack14_lanes.hpp"

namespace rawformat {

// 8 samples per step, on msb16le14_lanes: `first` shifted left by each
// lane's shift and then right by 2, `rest` right by 10 minus the shift.
void unpack_msb16le14_neon(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const uint8x16_t first = vld1q_u8(msb16le14_lanes.first.data());
    const uint8x16_t rest = vld1q_u8(msb16le14_lanes.rest.data());
    const int16x8_t first_up = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(msb16le14_lanes.shift.data())));
    const int16x8_t rest_down = vsubq_s16(first_up, vdupq_n_s16(10));
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row.size(); at += 14, done += 8) {
        const uint8x16_t bytes = vld1q_u8(row.data() + at);
        const uint16x8_t leading = vshrq_n_u16(vshlq_u16(vreinterpretq_u16_u8(vqtbl1q_u8(bytes, first)), first_up), 2);
        const uint16x8_t trailing = vshlq_u16(vreinterpretq_u16_u8(vqtbl1q_u8(bytes, rest)), rest_down);
        vst1q_u16(samples.data() + done, vorrq_u16(leading, trailing));
    }
    reference_unpack({layout::msb16le, 14}, row.subspan(done / 8 * 14), samples.subspan(done));
}

}  // namespace rawformat
