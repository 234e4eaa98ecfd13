#pragma once

// An independent model of both packed layouts, written from their shared rule
// rather than from the codec's per-byte expressions: the samples, each most
// significant bit first, form one bit stream; the stream is cut into 16-bit
// units; each unit is stored low byte first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace layout_model {

// Where bit `position` of the stream (0 = first) lands: byte index and mask.
struct bit_place {
    std::size_t byte;
    std::uint8_t mask;
};

inline bit_place place_of(std::size_t position)
{
    const std::size_t unit = position / 16;
    const unsigned bit_in_unit = 15 - position % 16;  // the stream fills a unit from its MSB
    return {unit * 2 + bit_in_unit / 8, static_cast<std::uint8_t>(1u << (bit_in_unit % 8))};
}

inline std::vector<std::uint8_t> pack(std::span<const std::uint16_t> samples, unsigned bits)
{
    std::vector<std::uint8_t> bytes(samples.size() * bits / 8);
    std::size_t position = 0;
    for (const std::uint16_t value : samples) {
        for (unsigned bit = bits; bit-- > 0; ++position) {
            if ((value >> bit) & 1u) {
                const bit_place place = place_of(position);
                bytes[place.byte] |= place.mask;
            }
        }
    }
    return bytes;
}

inline std::vector<std::uint16_t> unpack(std::span<const std::uint8_t> bytes, unsigned bits)
{
    std::vector<std::uint16_t> samples(bytes.size() * 8 / bits);
    std::size_t position = 0;
    for (std::uint16_t& value : samples) {
        for (unsigned bit = 0; bit < bits; ++bit, ++position) {
            const bit_place place = place_of(position);
            value = static_cast<std::uint16_t>((value << 1) | ((bytes[place.byte] & place.mask) ? 1 : 0));
        }
    }
    return samples;
}

// What converting a run of 12-bit packed bytes must give.
inline std::vector<std::uint8_t> convert(std::span<const std::uint8_t> packed12)
{
    std::vector<std::uint16_t> samples = unpack(packed12, 12);
    for (std::uint16_t& value : samples) {
        value = static_cast<std::uint16_t>(value >> 2);
    }
    return pack(samples, 10);
}

}  // namespace layout_model
