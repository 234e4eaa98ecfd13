// The reference of every layout, each written from its rule on a bit stream.

#include <cstddef>

#include "bit_stream.hpp"
#include "layout_kernels.hpp"

namespace rawformat {

namespace {

using namespace bit_stream;

// The row's length is not looked at: samples.size() alone sets how much is read, so the row must
// hold samples.size() x bits bits.
template <bit_order order, byte_placement placement = byte_placement::in_order>
void unpack_stream(std::span<const std::uint8_t> row, std::span<sample> samples, unsigned bits)
{
    reader<order, placement> stream(row.data());
    for (sample& value : samples) {
        value = static_cast<sample>(stream.take(bits));
    }
}

template <bit_order order, byte_placement placement = byte_placement::in_order>
void pack_stream(std::span<const sample> samples, std::span<std::uint8_t> row, unsigned bits)
{
    writer<order, placement> stream(row.data());
    for (const sample value : samples) {
        stream.put(value, bits);
    }
    // Comes after the last put of the row. pack_mipi makes no such call, as the low bits of its
    // groups fill whole bytes: 4 x 2, 2 x 4 or 4 x 6 bits.
    stream.finish();
}

// A mipi group: a byte of each sample's high 8 bits, then the low bits of
// the group's samples as an lsb stream, which ends on a byte boundary.
void unpack_mipi(std::span<const std::uint8_t> row, std::span<sample> samples, pixel_format format)
{
    // The result of group_of is used unchecked, so the format must be one that has a group.
    const std::size_t group = group_of(format)->samples;
    const unsigned low = format.bits - 8;
    const std::uint8_t* in = row.data();
    // Each pass writes a full group, so samples.size() must be a multiple of it, or the last pass
    // would run past the span.
    for (std::size_t first = 0; first < samples.size(); first += group) {
        reader<bit_order::lsb_first> low_bits_stream(in + group);
        for (std::size_t k = 0; k < group; ++k) {
            // At 10 bits, a fifth byte of 0xE4 holds the low bits 0, 1, 2 and 3 in sample order,
            // so high bytes 0x80 and 0x80 give 0x200 and then 0x201.
            samples[first + k] = static_cast<sample>((in[k] << low) | low_bits_stream.take(low));
        }
        in += group_of(format)->bytes;
    }
}

void pack_mipi(std::span<const sample> samples, std::span<std::uint8_t> row, pixel_format format)
{
    const std::size_t group = group_of(format)->samples;
    const unsigned low = format.bits - 8;
    std::uint8_t* out = row.data();
    for (std::size_t first = 0; first < samples.size(); first += group) {
        writer<bit_order::lsb_first> low_bits_stream(out + group);
        for (std::size_t k = 0; k < group; ++k) {
            out[k] = static_cast<std::uint8_t>(samples[first + k] >> low);
            // The mask removes the eight bits already stored in out[k]. At 12 bits, 0xABC and
            // 0xDEF give AB DE, then FC, the first sample's nibble lowest.
            low_bits_stream.put(samples[first + k] & low_bits(low), low);
        }
        out += group_of(format)->bytes;
    }
}

}  // namespace

void reference_unpack(pixel_format format, std::span<const std::uint8_t> row, std::span<sample> samples)
{
    switch (format.packing) {
    case layout::msb16le:
        return unpack_stream<bit_order::msb_first, byte_placement::unit16_low_byte_first>(row, samples,
                                                                                           format.bits);
    case layout::msb: return unpack_stream<bit_order::msb_first>(row, samples, format.bits);
    case layout::lsb: return unpack_stream<bit_order::lsb_first>(row, samples, format.bits);
    case layout::mipi: return unpack_mipi(row, samples, format);
    // A word is a 16-bit stream of its own, whichever of its bytes comes first.
    case layout::u16le:
        // The width is 16 and not format.bits because a sample fills its whole word whatever its
        // depth. Bytes 34 12 read as 0x1234.
        return unpack_stream<bit_order::msb_first, byte_placement::unit16_low_byte_first>(row, samples, 16);
    case layout::u16be: return unpack_stream<bit_order::msb_first>(row, samples, 16);
    }
}

void reference_pack(pixel_format format, std::span<const sample> samples, std::span<std::uint8_t> row)
{
    switch (format.packing) {
    case layout::msb16le:
        return pack_stream<bit_order::msb_first, byte_placement::unit16_low_byte_first>(samples, row,
                                                                                         format.bits);
    case layout::msb: return pack_stream<bit_order::msb_first>(samples, row, format.bits);
    case layout::lsb: return pack_stream<bit_order::lsb_first>(samples, row, format.bits);
    case layout::mipi: return pack_mipi(samples, row, format);
    case layout::u16le:
        return pack_stream<bit_order::msb_first, byte_placement::unit16_low_byte_first>(samples, row, 16);
    case layout::u16be: return pack_stream<bit_order::msb_first>(samples, row, 16);
    }
}

}  // namespace rawformat
