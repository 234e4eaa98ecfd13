// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include "layout_kernels.hpp"

namespace rawformat {

// Sixteen groups of two samples a step, 48 bytes either way, split into the
// planes of each group's three bytes: the first stays, and each of the other
// two joins halves of the second and third with a shift and an insert.
void convert_mipi12_to_msb12_neon(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    std::size_t at = 0;
    for (; at + 48 <= output.size(); at += 48) {
        const uint8x16x3_t in = vld3q_u8(input.data() + at);
        const uint8x16_t second_high = in.val[1];
        const uint8x16_t low = in.val[2];
        const uint8x16x3_t out{{in.val[0], vsliq_n_u8(vshrq_n_u8(second_high, 4), low, 4),
                                vsliq_n_u8(vshrq_n_u8(low, 4), second_high, 4)}};
        vst3q_u8(output.data() + at, out);
    }
    convert_mipi12_to_msb12(input.subspan(at), output.subspan(at));
}

}  // namespace rawformat
