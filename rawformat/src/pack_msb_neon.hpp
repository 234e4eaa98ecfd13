#pragma once

// The NEON msb packing loop, 8 samples to `bits` bytes per step: each pair
// joined in a 32-bit lane, first on top, then each two pairs in a 64-bit
// lane, then a table lookup takes the bytes in `order` (msb_pack_order.hpp).

#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rawformat::neon_steps {

namespace {

struct packed_so_far {
    std::size_t samples;
    std::size_t bytes;
};

// Packs whole steps while each 16-byte store stays inside the row.
template <unsigned bits>
packed_so_far pack_msb_steps(std::span<const std::uint16_t> samples, std::span<std::uint8_t> row,
                             const std::array<std::uint8_t, 16>& order)
{
    const uint8x16_t byte_order = vld1q_u8(order.data());
    packed_so_far done{0, 0};
    for (; done.samples + 8 <= samples.size() && done.bytes + 16 <= row.size();
         done.samples += 8, done.bytes += bits) {
        const uint32x4_t words = vreinterpretq_u32_u16(vld1q_u16(samples.data() + done.samples));
        const uint32x4_t pairs = vorrq_u32(vshlq_n_u32(vandq_u32(words, vdupq_n_u32(0xFFFF)), bits),
                                           vshrq_n_u32(words, 16));
        const uint64x2_t halves = vreinterpretq_u64_u32(pairs);
        const uint64x2_t quads = vorrq_u64(vshlq_n_u64(vandq_u64(halves, vdupq_n_u64(0xFFFFFFFF)), 2 * bits),
                                           vshrq_n_u64(halves, 32));
        vst1q_u8(row.data() + done.bytes, vqtbl1q_u8(vreinterpretq_u8_u64(quads), byte_order));
    }
    return done;
}

}  // namespace

}  // namespace rawformat::neon_steps
