// Portable msb and lsb rows, four samples at a time as one 64-bit word (4 x
// 14 bits still fit): for msb the first sample on top and the word's bytes
// stored top first, for lsb the first sample at the bottom and its bytes
// stored bottom first. Near the row's end, where an 8-byte move would reach
// past it, the bytes are moved one by one.

#include <algorithm>

#include "big_endian.hpp"
#include "layout_kernels.hpp"
#include "little_endian.hpp"

namespace rawformat {

namespace {

using bit_stream::bit_order;

// Where sample k of a word sits: its lowest bit's place.
template <bit_order order, unsigned bits>
constexpr unsigned sample_shift(std::size_t k)
{
    return order == bit_order::msb_first ? static_cast<unsigned>(64 - bits * (k + 1))
                                         : static_cast<unsigned>(bits * k);
}

// Byte k of the row's `count` bytes, as the word holds them.
template <bit_order order>
constexpr unsigned byte_shift(std::size_t k)
{
    return order == bit_order::msb_first ? static_cast<unsigned>(56 - 8 * k) : static_cast<unsigned>(8 * k);
}

template <bit_order order>
std::uint64_t load_word(const std::uint8_t* in, std::size_t count, std::size_t left_in_row)
{
    if (left_in_row >= 8) {
        return order == bit_order::msb_first ? load_be64(in) : load_le<std::uint64_t>(in);
    }
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < count; ++k) {
        word |= std::uint64_t{in[k]} << byte_shift<order>(k);
    }
    return word;
}

template <bit_order order>
void store_word(std::uint8_t* out, std::uint64_t word, std::size_t count, std::size_t left_in_row)
{
    if (left_in_row >= 8) {
        if constexpr (order == bit_order::msb_first) {
            store_be64(out, word);
        } else {
            store_le<std::uint64_t>(out, word);
        }
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<std::uint8_t>(word >> byte_shift<order>(k));
    }
}

}  // namespace

template <bit_order order, unsigned bits>
void unpack_stream_words(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    std::size_t at = 0;
    for (std::size_t first = 0; first < samples.size(); first += 4) {
        const std::size_t count = std::min<std::size_t>(4, samples.size() - first);
        const std::size_t bytes = count * bits / 8;
        const std::uint64_t word = load_word<order>(row.data() + at, bytes, row.size() - at);
        for (std::size_t k = 0; k < count; ++k) {
            samples[first + k] = static_cast<sample>((word >> sample_shift<order, bits>(k)) & ((1u << bits) - 1));
        }
        at += bytes;
    }
}

template <bit_order order, unsigned bits>
void pack_stream_words(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    std::size_t at = 0;
    for (std::size_t first = 0; first < samples.size(); first += 4) {
        const std::size_t count = std::min<std::size_t>(4, samples.size() - first);
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < count; ++k) {
            word |= std::uint64_t{samples[first + k]} << sample_shift<order, bits>(k);
        }
        const std::size_t bytes = count * bits / 8;
        store_word<order>(row.data() + at, word, bytes, row.size() - at);
        at += bytes;
    }
}

template void unpack_stream_words<bit_order::msb_first, 10>(std::span<const std::uint8_t>, std::span<sample>);
template void unpack_stream_words<bit_order::msb_first, 14>(std::span<const std::uint8_t>, std::span<sample>);
template void unpack_stream_words<bit_order::lsb_first, 10>(std::span<const std::uint8_t>, std::span<sample>);
template void unpack_stream_words<bit_order::lsb_first, 14>(std::span<const std::uint8_t>, std::span<sample>);
template void pack_stream_words<bit_order::msb_first, 10>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_stream_words<bit_order::msb_first, 12>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_stream_words<bit_order::msb_first, 14>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_stream_words<bit_order::lsb_first, 10>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_stream_words<bit_order::lsb_first, 12>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_stream_words<bit_order::lsb_first, 14>(std::span<const sample>, std::span<std::uint8_t>);

}  // namespace rawformat
