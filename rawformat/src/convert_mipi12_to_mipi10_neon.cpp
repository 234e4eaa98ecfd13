// Built for AArch64, where Advanced SIMD is always present.

#include <arm_neon.h>

#include <array>

#include "layout_kernels.hpp"

namespace rawformat {

namespace {

// Of a table of eight groups' high bytes, four each in order, and their
// eight bytes of low bits: the 40 bytes of those groups, and 8 unused.
constexpr std::array<std::uint8_t, 48> group_bytes = [] {
    std::array<std::uint8_t, 48> order{};
    order.fill(0xFF);
    for (std::size_t k = 0; k < 40; ++k) {
        const std::size_t group = k / 5;
        order[k] = static_cast<std::uint8_t>(k % 5 < 4 ? 4 * group + k % 5 : 32 + group);
    }
    return order;
}();

}  // namespace

// Eight groups of four samples a step, 48 bytes in and 40 out, split into
// the planes of each mipi 12 pair's three bytes: zipping the planes of high
// bytes lines them up as mipi 10 holds them, the pairs' low nibbles are
// split into those of each group's first and second pair, and a table
// lookup puts each group's byte of low bits after its high bytes.
void convert_mipi12_to_mipi10_neon(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    const uint8x16_t first_order = vld1q_u8(group_bytes.data());
    const uint8x16_t second_order = vld1q_u8(group_bytes.data() + 16);
    const uint8x16_t third_order = vld1q_u8(group_bytes.data() + 32);
    std::size_t done = 0;  // samples
    for (; done / 2 * 3 + 48 <= input.size(); done += 32) {
        const uint8x16x3_t in = vld3q_u8(input.data() + done / 2 * 3);
        const uint8x8_t first = vget_low_u8(vuzp1q_u8(in.val[2], in.val[2]));
        const uint8x8_t second = vget_low_u8(vuzp2q_u8(in.val[2], in.val[2]));
        uint8x8_t low = vand_u8(vshr_n_u8(first, 2), vdup_n_u8(0x03));
        low = vorr_u8(low, vand_u8(vshr_n_u8(first, 4), vdup_n_u8(0x0C)));
        low = vorr_u8(low, vand_u8(vshl_n_u8(second, 2), vdup_n_u8(0x30)));
        low = vorr_u8(low, vand_u8(second, vdup_n_u8(0xC0)));
        const uint8x16x3_t table{
            {vzip1q_u8(in.val[0], in.val[1]), vzip2q_u8(in.val[0], in.val[1]), vcombine_u8(low, low)}};
        std::uint8_t* out = output.data() + done / 4 * 5;
        vst1q_u8(out, vqtbl3q_u8(table, first_order));
        vst1q_u8(out + 16, vqtbl3q_u8(table, second_order));
        vst1_u8(out + 32, vget_low_u8(vqtbl3q_u8(table, third_order)));
    }
    convert_mipi12_to_mipi10(input.subspan(done / 2 * 3), output.subspan(done / 4 * 5));
}

}  // namespace rawformat
