// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include <array>

#include "layout_kernels.hpp"

namespace rawformat {

namespace {

// Of a table of the 8 high bytes (twice) and the two groups' low bits, 24
// bits at the bottom of each 64-bit lane: each group's 4 high bytes, then
// its 3 bytes of low bits.
constexpr std::array<std::uint8_t, 16> group_bytes{0, 1, 2, 3, 16, 17, 18, 4, 5, 6, 7, 24, 25, 26, 0xFF, 0xFF};

}  // namespace

// Two groups of 4 samples per step: the high bytes narrowed from the
// samples, and the low 6 bits joined by pairs in 32-bit lanes, first at the
// bottom, then by groups in 64-bit lanes.
void pack_mipi14_neon(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const uint8x16_t order = vld1q_u8(group_bytes.data());
    std::size_t done = 0;
    std::size_t at = 0;
    for (; done + 8 <= samples.size() && at + 16 <= row.size(); done += 8, at += 14) {
        const uint16x8_t values = vld1q_u16(samples.data() + done);
        const uint8x8_t high = vshrn_n_u16(values, 6);
        const uint32x4_t low = vreinterpretq_u32_u16(vandq_u16(values, vdupq_n_u16(0x3F)));
        const uint64x2_t pairs = vreinterpretq_u64_u32(vsraq_n_u32(vandq_u32(low, vdupq_n_u32(0x3F)), low, 10));
        const uint64x2_t groups = vsraq_n_u64(vandq_u64(pairs, vdupq_n_u64(0xFFF)), pairs, 20);
        const uint8x16x2_t table{{vcombine_u8(high, high), vreinterpretq_u8_u64(groups)}};
        vst1q_u8(row.data() + at, vqtbl2q_u8(table, order));
    }
    pack_mipi14_words(samples.subspan(done), row.subspan(at));
}

}  // namespace rawformat
