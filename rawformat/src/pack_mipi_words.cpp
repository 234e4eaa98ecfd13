// Portable mipi packing, a group at a time: first each sample's high 8 bits,
// a byte each, then the low bits of every sample as one little-endian word,
// the first sample's lowest. Converting between mipi depths keeps the high
// bytes as they are, so that conversion needs only the low bits recomputed.

#include "layout_kernels.hpp"
#include "little_endian.hpp"

namespace rawformat {

namespace {

// One group of `Samples` samples of `Bits` bits.
template <unsigned Bits, std::size_t Samples>
void pack_group(const sample* in, std::uint8_t* out)
{
    constexpr unsigned low_bits = Bits - 8;
    std::uint32_t low = 0;
    for (std::size_t k = 0; k < Samples; ++k) {
        out[k] = static_cast<std::uint8_t>(in[k] >> low_bits);
        low |= static_cast<std::uint32_t>(in[k] & ((1u << low_bits) - 1)) << (low_bits * k);
    }
    for (std::size_t b = 0; b < Samples * low_bits / 8; ++b) {
        out[Samples + b] = static_cast<std::uint8_t>(low >> (8 * b));
    }
}

template <unsigned Bits, std::size_t Samples>
void pack_groups(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    constexpr std::size_t group_bytes = Samples * Bits / 8;
    const sample* in = samples.data();
    std::uint8_t* out = row.data();
    for (std::size_t g = 0; g < samples.size() / Samples; ++g, in += Samples, out += group_bytes) {
        pack_group<Bits, Samples>(in, out);
    }
}

}  // namespace

void pack_mipi10_words(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    pack_groups<10, 4>(samples, row);
}

void pack_mipi12_words(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    pack_groups<12, 2>(samples, row);
}

void pack_mipi14_words(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    pack_groups<14, 4>(samples, row);
}

void convert_mipi12_to_mipi10(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    // Four samples: 6 bytes in (two groups of two), 5 out. A 12-bit sample's
    // low nibble loses its two lowest bits; the high bytes stay. Read as one
    // word where two bytes past the group are still the row's.
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    const std::size_t groups = output.size() / 5;
    const auto low_bits = [](unsigned first, unsigned second) {
        return static_cast<std::uint8_t>(((first >> 2) & 0x03) | ((first >> 4) & 0x0C) | ((second << 2) & 0x30) |
                                         (second & 0xC0));
    };
    std::size_t g = 0;
    for (; g + 1 < groups; ++g, in += 6, out += 5) {
        const std::uint64_t word = load_le<std::uint64_t>(in);
        store_le(out, static_cast<std::uint32_t>((word & 0xFFFF) | ((word >> 8) & 0xFFFF0000)));
        out[4] = low_bits(static_cast<unsigned>(word >> 16) & 0xFF, static_cast<unsigned>(word >> 40) & 0xFF);
    }
    for (; g < groups; ++g, in += 6, out += 5) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[3];
        out[3] = in[4];
        out[4] = low_bits(in[2], in[5]);
    }
}

void convert_mipi12_to_msb12(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    // Two samples, three bytes either way: RAW12 holds both high bytes, then
    // both low nibbles (the first sample's lowest); DNG's stream holds each
    // sample's twelve bits in turn, most significant first.
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    for (std::size_t g = 0; g < output.size() / 3; ++g, in += 3, out += 3) {
        const unsigned first_high = in[0];
        const unsigned second_high = in[1];
        const unsigned low = in[2];
        out[0] = static_cast<std::uint8_t>(first_high);
        out[1] = static_cast<std::uint8_t>(((low & 0x0F) << 4) | (second_high >> 4));
        out[2] = static_cast<std::uint8_t>(((second_high & 0x0F) << 4) | (low >> 4));
    }
}

}  // namespace rawformat
