#pragma once

// The NEON 12-bit unpacking loop: vld3 (or a layout's own split) splits 16
// pairs of samples into the planes of their first, second and third bytes,
// a layout's rule joins them into the pair's two samples, and vst2
// interleaves those again.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace rawformat::neon_steps {

namespace {

struct sample_planes {
    uint16x8_t first;
    uint16x8_t second;
};

// Unpacks whole steps of 32 samples, each split from its 48 bytes; returns
// the samples done.
template <typename split_bytes, typename join_bytes>
std::size_t unpack12_steps(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out, split_bytes split,
                           join_bytes join)
{
    std::size_t done = 0;
    for (std::size_t at = 0; at + 48 <= row_bytes; at += 48, done += 32) {
        const uint8x16x3_t bytes = split(in + at);
        const sample_planes low = join(vget_low_u8(bytes.val[0]), vget_low_u8(bytes.val[1]),
                                       vget_low_u8(bytes.val[2]));
        const sample_planes high = join(vget_high_u8(bytes.val[0]), vget_high_u8(bytes.val[1]),
                                        vget_high_u8(bytes.val[2]));
        vst2q_u16(out + done, (uint16x8x2_t{{low.first, low.second}}));
        vst2q_u16(out + done + 16, (uint16x8x2_t{{high.first, high.second}}));
    }
    return done;
}

// The same, with the bytes of each pair in the row's order.
template <typename join_bytes>
std::size_t unpack12_steps(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out, join_bytes join)
{
    return unpack12_steps(in, row_bytes, out, [](const std::uint8_t* bytes) { return vld3q_u8(bytes); }, join);
}

// Of a pair's bytes b0 b1 b2, msb's first sample is b0 : b1[7..4] and its
// second b1[3..0] : b2.
constexpr auto join_msb12 = [](uint8x8_t b0, uint8x8_t b1, uint8x8_t b2) {
    return sample_planes{
        vorrq_u16(vshll_n_u8(b0, 4), vmovl_u8(vshr_n_u8(b1, 4))),
        vorrq_u16(vshll_n_u8(vand_u8(b1, vdup_n_u8(0x0F)), 8), vmovl_u8(b2)),
    };
};

}  // namespace

}  // namespace rawformat::neon_steps
