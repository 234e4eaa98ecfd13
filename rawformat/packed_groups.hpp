#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rawformat {

// A sample held in memory: 12 bits as read, 10 bits once reduced.
using sample = std::uint16_t;

// Both layouts follow one rule: the group's samples, each most significant bit
// first, form one bit stream, which is cut into 16-bit units stored low byte
// first. The expressions below are that rule spelled out for each byte.

// 6 bytes -> four 12-bit samples.
constexpr std::array<sample, 4> unpack12_group(std::span<const std::uint8_t, 6> b)
{
    return {
        static_cast<sample>((b[1] << 4) | (b[0] >> 4)),
        static_cast<sample>(((b[0] & 0x0F) << 8) | b[3]),
        static_cast<sample>((b[2] << 4) | (b[5] >> 4)),
        static_cast<sample>(((b[5] & 0x0F) << 8) | b[4]),
    };
}

// Four 12-bit samples -> 6 bytes; the inverse of unpack12_group, used to make
// input frames.
constexpr std::array<std::uint8_t, 6> pack12_group(std::span<const sample, 4> s)
{
    return {
        static_cast<std::uint8_t>(((s[0] & 0x0F) << 4) | ((s[1] >> 8) & 0x0F)),
        static_cast<std::uint8_t>(s[0] >> 4),
        static_cast<std::uint8_t>(s[2] >> 4),
        static_cast<std::uint8_t>(s[1]),
        static_cast<std::uint8_t>(s[3]),
        static_cast<std::uint8_t>(((s[2] & 0x0F) << 4) | ((s[3] >> 8) & 0x0F)),
    };
}

// Eight 10-bit samples -> 10 bytes. Samples must already fit in 10 bits.
constexpr std::array<std::uint8_t, 10> pack10_group(std::span<const sample, 8> t)
{
    return {
        static_cast<std::uint8_t>((t[0] << 6) | (t[1] >> 4)),
        static_cast<std::uint8_t>(t[0] >> 2),
        static_cast<std::uint8_t>((t[2] << 2) | (t[3] >> 8)),
        static_cast<std::uint8_t>((t[1] << 4) | (t[2] >> 6)),
        static_cast<std::uint8_t>(t[4] >> 2),
        static_cast<std::uint8_t>(t[3]),
        static_cast<std::uint8_t>((t[5] << 4) | (t[6] >> 6)),
        static_cast<std::uint8_t>((t[4] << 6) | (t[5] >> 4)),
        static_cast<std::uint8_t>(t[7]),
        static_cast<std::uint8_t>((t[6] << 2) | (t[7] >> 8)),
    };
}

}  // namespace rawformat
