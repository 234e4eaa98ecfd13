// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include <array>

#include "layout_kernels.hpp"

namespace rawformat {

namespace {

// Two groups of 4 samples: their bytes of high bits, and for each sample its
// group's byte of low bits, where sample k's sit at bits 2k+1..2k.
constexpr std::array<std::uint8_t, 8> high_bytes{0, 1, 2, 3, 5, 6, 7, 8};
constexpr std::array<std::uint8_t, 8> low_bytes{4, 4, 4, 4, 9, 9, 9, 9};
constexpr std::array<std::int8_t, 8> low_bits_down{0, -2, -4, -6, 0, -2, -4, -6};

}  // namespace

void unpack_mipi10_neon(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const uint8x8_t high_table = vld1_u8(high_bytes.data());
    const uint8x8_t low_table = vld1_u8(low_bytes.data());
    const int8x8_t shifts = vld1_s8(low_bits_down.data());
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row.size(); at += 10, done += 8) {
        const uint8x16_t bytes = vld1q_u8(row.data() + at);
        const uint8x8_t high = vqtbl1_u8(bytes, high_table);
        const uint8x8_t low = vand_u8(vshl_u8(vqtbl1_u8(bytes, low_table), shifts), vdup_n_u8(0x03));
        vst1q_u16(samples.data() + done, vorrq_u16(vshll_n_u8(high, 2), vmovl_u8(low)));
    }
    unpack_mipi10_words(row.subspan(done / 4 * 5), samples.subspan(done));
}

}  // namespace rawformat
