#pragma once

// The byte order shared by the vector msb packers: once each 64-bit lane of
// a 16-byte vector holds the stream of its four samples in its low
// 4 x bits bits, first sample on top, the row takes those bytes top first,
// lane after lane. 0xFF picks a zero byte both for SSSE3's shuffle and for
// NEON's table lookup. msb16le takes the same stream with the two bytes of
// each 16-bit unit swapped; a step's bytes are whole units at even depths.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace rawformat {

template <unsigned bits>
constexpr std::array<std::uint8_t, 16> msb_stream_bytes_first_on_top()
{
    constexpr std::size_t lane_bytes = 4 * bits / 8;
    std::array<std::uint8_t, 16> order{};
    order.fill(0xFF);
    for (std::size_t lane = 0; lane < 2; ++lane) {
        for (std::size_t k = 0; k < lane_bytes; ++k) {
            order[lane * lane_bytes + k] = static_cast<std::uint8_t>(8 * lane + lane_bytes - 1 - k);
        }
    }
    return order;
}

template <unsigned bits>
inline constexpr std::array<std::uint8_t, 16> msb_pack_order = msb_stream_bytes_first_on_top<bits>();

template <unsigned bits>
    requires(bits % 2 == 0)
constexpr std::array<std::uint8_t, 16> msb_stream_units_low_byte_first()
{
    std::array<std::uint8_t, 16> order = msb_pack_order<bits>;
    for (std::size_t k = 0; k < bits; k += 2) {
        std::swap(order[k], order[k + 1]);
    }
    return order;
}

template <unsigned bits>
inline constexpr std::array<std::uint8_t, 16> msb16le_pack_order = msb_stream_units_low_byte_first<bits>();

}  // namespace rawformat
