#pragma once

// The vector variants convert 8 samples (12 input bytes, 10 output bytes) per
// 128-bit lane, in these steps:
//
//  1. unpack12_shuffle puts each 12-bit sample's two bytes in a 16-bit lane:
//     (b1:b0) holds s0 in its bits 15..4, (b0:b3) holds s1 in its bits 11..0,
//     and so on alternately.
//  2. A shift right by 2 and a mask leave each lane holding its sample's top
//     10 bits: even lanes at bits 13..4, odd lanes at bits 9..0.
//  3. A multiply-add with pair_weights joins neighbours into 20 bits per
//     32-bit lane, t0 above t1; a 64-bit shift left by 20 ORed with a 64-bit
//     shift right by 32 joins those into 40 bits at the bottom of each 64-bit
//     lane, t0 on top (the bits above 40 are never read).
//  4. Each 64-bit lane now holds the 10-bit stream of 4 samples most
//     significant byte last; pack10_shuffle takes its bytes in stream order
//     and swaps each pair, since every 16-bit unit is stored low byte first.

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rawformat::simd_steps {

// Unaligned 16-byte moves through memcpy. Each file built for its own
// instruction set gets its own copy (internal linkage), so that the linker
// can never hand one variant another's instructions.
namespace {

inline __m128i load(const void* bytes)
{
    __m128i value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline void store(std::uint8_t* bytes, __m128i value) { std::memcpy(bytes, &value, sizeof value); }

}  // namespace

inline constexpr std::array<std::int8_t, 16> unpack12_shuffle{
    0, 1, 3, 0, 5, 2, 4, 5, 6, 7, 9, 6, 11, 8, 10, 11,
};
inline constexpr int sample_shift = 2;
inline constexpr std::array<std::uint16_t, 8> sample_masks{
    0x3FF0, 0x03FF, 0x3FF0, 0x03FF, 0x3FF0, 0x03FF, 0x3FF0, 0x03FF,
};
inline constexpr std::array<std::int16_t, 8> pair_weights{64, 1, 64, 1, 64, 1, 64, 1};
inline constexpr int pair_join_shift = 20;
// Output byte j is stream byte j ^ 1, found at lane byte 8 * (m / 5) + 4 - m % 5
// for m = j ^ 1; the last six bytes are zero and overwritten by the next group.
inline constexpr std::array<std::int8_t, 16> pack10_shuffle{
    3, 4, 1, 2, 12, 0, 10, 11, 8, 9, -1, -1, -1, -1, -1, -1,
};

// Swaps the two bytes of each 16-bit lane.
inline constexpr std::array<std::int8_t, 16> unit_swap_shuffle{
    1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
};

inline constexpr std::size_t group_input_bytes = 12;
inline constexpr std::size_t group_output_bytes = 10;

}  // namespace rawformat::simd_steps
