#pragma once

// The NEON 12-bit unpacking loop: vld3 splits 16 pairs of samples into the
// planes of their first, second and third bytes, a layout's rule joins them
// into the pair's two samples, and vst2 interleaves those again.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace rawformat::neon_steps {

namespace {

struct sample_planes {
    uint16x8_t first;
    uint16x8_t second;
};

// Unpacks whole steps of 32 samples; returns the samples done.
template <typename join_bytes>
std::size_t unpack12_steps(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out, join_bytes join)
{
    std::size_t done = 0;
    for (std::size_t at = 0; at + 48 <= row_bytes; at += 48, done += 32) {
        const uint8x16x3_t bytes = vld3q_u8(in + at);
        const sample_planes low = join(vget_low_u8(bytes.val[0]), vget_low_u8(bytes.val[1]),
                                       vget_low_u8(bytes.val[2]));
        const sample_planes high = join(vget_high_u8(bytes.val[0]), vget_high_u8(bytes.val[1]),
                                        vget_high_u8(bytes.val[2]));
        vst2q_u16(out + done, (uint16x8x2_t{{low.first, low.second}}));
        vst2q_u16(out + done + 16, (uint16x8x2_t{{high.first, high.second}}));
    }
    return done;
}

}  // namespace

}  // namespace rawformat::neon_steps
