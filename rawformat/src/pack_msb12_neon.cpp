// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include "layout_kernels.hpp"

namespace rawformat {

// vld2 splits 16 samples into the first and second of each pair, whose three
// bytes are first[11..4], first[3..0] : second[11..8] and second[7..0];
// vst3 interleaves the three byte planes into the row.
void pack_msb12_neon(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    std::size_t done = 0;
    for (; done + 16 <= samples.size(); done += 16) {
        const uint16x8x2_t pairs = vld2q_u16(samples.data() + done);
        const uint8x8x3_t bytes{{
            vshrn_n_u16(pairs.val[0], 4),
            vmovn_u16(vorrq_u16(vshlq_n_u16(pairs.val[0], 4), vshrq_n_u16(pairs.val[1], 8))),
            vmovn_u16(pairs.val[1]),
        }};
        vst3_u8(row.data() + done / 2 * 3, bytes);
    }
    pack_stream_words<bit_stream::bit_order::msb_first, 12>(samples.subspan(done),
                                                            row.subspan(done / 2 * 3));
}

}  // namespace rawformat
