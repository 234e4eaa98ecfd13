#pragma once

// An independent model of every layout of pixel_format.hpp, written from
// each layout's rule one bit at a time: samples push their bits, most or
// least significant first, into a stream, and the stream is cut into bytes
// (or 16-bit units) filled from their top or bottom bit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rawformat/pixel_format.hpp"

namespace format_model {

enum class first_bit { most_significant, least_significant };

using bit_stream = std::vector<bool>;

inline void push(bit_stream& stream, unsigned value, unsigned bits, first_bit order)
{
    for (unsigned k = 0; k < bits; ++k) {
        const unsigned bit = order == first_bit::most_significant ? bits - 1 - k : k;
        stream.push_back(((value >> bit) & 1u) != 0);
    }
}

// Cuts the stream into pieces of `piece_bits`, the first stream bit going to
// the piece's top (most_significant) or bottom bit; each piece is stored
// low byte first.
inline void cut(const bit_stream& stream, unsigned piece_bits, first_bit fill, std::vector<std::uint8_t>& bytes)
{
    for (std::size_t start = 0; start < stream.size(); start += piece_bits) {
        unsigned piece = 0;
        for (unsigned k = 0; k < piece_bits; ++k) {
            if (stream.at(start + k)) {
                piece |= 1u << (fill == first_bit::most_significant ? piece_bits - 1 - k : k);
            }
        }
        for (unsigned byte = 0; byte < piece_bits / 8; ++byte) {
            bytes.push_back(static_cast<std::uint8_t>(piece >> (8 * byte)));
        }
    }
}

// The CSI-2 groups: RAW10 and RAW14 four samples, RAW12 two.
inline std::size_t mipi_group(unsigned bits) { return bits == 12 ? 2 : 4; }

inline std::vector<std::uint8_t> pack(rawformat::pixel_format format, std::span<const std::uint16_t> samples)
{
    using rawformat::layout;
    constexpr auto msb = first_bit::most_significant;
    constexpr auto lsb = first_bit::least_significant;
    std::vector<std::uint8_t> bytes;
    bit_stream stream;
    switch (format.packing) {
    case layout::msb16le:
    case layout::msb:
    case layout::lsb: {
        const first_bit order = format.packing == layout::lsb ? lsb : msb;
        for (const std::uint16_t value : samples) {
            push(stream, value, format.bits, order);
        }
        cut(stream, format.packing == layout::msb16le ? 16 : 8, order, bytes);
        break;
    }
    case layout::mipi:
        for (std::size_t first = 0; first < samples.size(); first += mipi_group(format.bits)) {
            const auto group = samples.subspan(first, mipi_group(format.bits));
            for (const std::uint16_t value : group) {
                bytes.push_back(static_cast<std::uint8_t>(value >> (format.bits - 8)));
            }
            bit_stream low;
            for (const std::uint16_t value : group) {
                push(low, value, format.bits - 8, lsb);
            }
            cut(low, 8, lsb, bytes);
        }
        break;
    case layout::u16le:
    case layout::u16be:
        for (const std::uint16_t value : samples) {
            push(stream, value, 16, msb);
        }
        if (format.packing == layout::u16le) {
            cut(stream, 16, msb, bytes);
        } else {
            cut(stream, 8, msb, bytes);
        }
        break;
    }
    return bytes;
}

}  // namespace format_model
