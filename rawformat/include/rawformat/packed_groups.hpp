#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rawformat {

// A sample held in memory: 12 bits as read, 10 bits once reduced.
using sample = std::uint16_t;

// Both layouts follow one rule: the group's samples, each most significant bit
// first, form one bit stream, which is cut into 16-bit units stored low byte
// first. The expressions below are that rule spelled out for each byte.

// 6 bytes -> four 12-bit samples. The group is read as one little-endian
// 48-bit word, so that each sample is a shift and a mask of it.
constexpr std::array<sample, 4> unpack12_group(std::span<const std::uint8_t, 6> b)
{
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 6; ++k) {
        word |= std::uint64_t{b[k]} << (8 * k);
    }
    return {
        static_cast<sample>((word >> 4) & 0xFFF),                             // b1, b0 high
        static_cast<sample>(((word & 0x0F) << 8) | ((word >> 24) & 0xFF)),    // b0 low, b3
        static_cast<sample>(((word >> 12) & 0xFF0) | (word >> 44)),           // b2, b5 high
        static_cast<sample>((word >> 32) & 0xFFF),                            // b5 low, b4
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
// Each half of the group is joined into its 40-bit stream, most significant
// sample on top; the 80 bits are then stored as five 16-bit units.
constexpr std::array<std::uint8_t, 10> pack10_group(std::span<const sample, 8> t)
{
    const auto stream40 = [&](std::size_t first) {
        return (std::uint64_t{t[first]} << 30) | (std::uint64_t{t[first + 1]} << 20) |
               (std::uint64_t{t[first + 2]} << 10) | std::uint64_t{t[first + 3]};
    };
    const std::uint64_t high = stream40(0);
    const std::uint64_t low = stream40(4);
    const std::array<std::uint64_t, 5> units{
        high >> 24,
        high >> 8,
        (high << 8) | (low >> 32),
        low >> 16,
        low,
    };
    std::array<std::uint8_t, 10> bytes{};
    for (std::size_t u = 0; u < units.size(); ++u) {
        bytes[2 * u] = static_cast<std::uint8_t>(units[u]);
        bytes[2 * u + 1] = static_cast<std::uint8_t>(units[u] >> 8);
    }
    return bytes;
}

// 10 bytes -> eight 10-bit samples; the inverse of pack10_group, used to read
// converted frames back.
constexpr std::array<sample, 8> unpack10_group(std::span<const std::uint8_t, 10> c)
{
    const auto unit = [&](std::size_t u) { return std::uint64_t{c[2 * u]} | (std::uint64_t{c[2 * u + 1]} << 8); };
    // The 80-bit stream as two 40-bit halves, the first sample on top of each.
    const std::uint64_t high = (unit(0) << 24) | (unit(1) << 8) | (unit(2) >> 8);
    const std::uint64_t low = ((unit(2) & 0xFF) << 32) | (unit(3) << 16) | unit(4);
    std::array<sample, 8> t{};
    for (std::size_t k = 0; k < 4; ++k) {
        t[k] = static_cast<sample>((high >> (30 - 10 * k)) & 0x3FF);
        t[4 + k] = static_cast<sample>((low >> (30 - 10 * k)) & 0x3FF);
    }
    return t;
}

}  // namespace rawformat
