#pragma once

// Where the bits of 8 14-bit samples lie in their 14 bytes, for the vector
// unpackers of mipi 14 and msb16le 14: for each sample's 16-bit lane, the
// bytes a 16-byte table lookup puts there (low byte first), and a shift per
// lane. 0xFF picks a zero byte both for SSSE3's shuffle and for NEON's table
// lookup.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rawformat {

struct lanes14 {
    std::array<std::uint8_t, 16> first;
    std::array<std::uint8_t, 16> rest;
    std::array<std::uint8_t, 8> shift;
};

// Two mipi groups of 4 samples. `first` puts sample k's high byte on top of
// its lane, so that a shift right by 2 leaves it at bits 13..6. `rest` puts
// there the bytes that hold its low 6 bits, bits 6k.. of the group's 24-bit
// lsb stream after the high bytes; `shift` is where they start in the lane.
constexpr lanes14 make_mipi14_lanes()
{
    lanes14 lanes{};
    lanes.first.fill(0xFF);
    lanes.rest.fill(0xFF);
    for (std::size_t j = 0; j < 8; ++j) {
        const std::size_t group = 7 * (j / 4);
        const std::size_t low_bit = 6 * (j % 4);
        const std::size_t low_byte = group + 4 + low_bit / 8;
        lanes.first[2 * j + 1] = static_cast<std::uint8_t>(group + j % 4);
        lanes.rest[2 * j] = static_cast<std::uint8_t>(low_byte);
        if (low_bit % 8 + 6 > 8) {
            lanes.rest[2 * j + 1] = static_cast<std::uint8_t>(low_byte + 1);
        }
        lanes.shift[j] = static_cast<std::uint8_t>(low_bit % 8);
    }
    return lanes;
}

// One msb16le group of 8 samples, a stream whose byte s is stored at s ^ 1.
// Sample j starts at bit 14j, bit o = 14j % 8 of stream byte p = 14j / 8.
// `first` puts bytes p and p + 1 in its lane as one big-endian word, and
// `shift` is o: shifted left by o and then right by 2, the lane holds the
// sample's bits that those bytes have at their places. Where o > 2 the
// sample ends in byte p + 2, which `rest` puts at the lane's bottom; shifted
// right by 10 - o, it gives the sample's last o - 2 bits.
constexpr lanes14 make_msb16le14_lanes()
{
    lanes14 lanes{};
    lanes.first.fill(0xFF);
    lanes.rest.fill(0xFF);
    for (std::size_t j = 0; j < 8; ++j) {
        const std::size_t p = 14 * j / 8;
        const std::size_t o = 14 * j % 8;
        lanes.first[2 * j] = static_cast<std::uint8_t>((p + 1) ^ 1);
        lanes.first[2 * j + 1] = static_cast<std::uint8_t>(p ^ 1);
        if (o > 2) {
            lanes.rest[2 * j] = static_cast<std::uint8_t>((p + 2) ^ 1);
        }
        lanes.shift[j] = static_cast<std::uint8_t>(o);
    }
    return lanes;
}

inline constexpr lanes14 mipi14_lanes = make_mipi14_lanes();
inline constexpr lanes14 msb16le14_lanes = make_msb16le14_lanes();

}  // namespace rawformat
