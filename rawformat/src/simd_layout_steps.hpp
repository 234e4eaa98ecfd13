#pragma once

// Steps shared by the SSSE3 layout variants. Each file that includes this is
// built for its own instruction set; everything here has internal linkage,
// so that no copy built with one file's flags is called from another's.

#include <tmmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "msb_pack_order.hpp"
#include "simd_steps.hpp"
#include "unpack14_lanes.hpp"

namespace rawformat::simd_layout_steps {

namespace {

using simd_steps::load;
using simd_steps::store;

// 12-bit unpacking, 8 samples from 12 bytes: a shuffle puts the two bytes
// that hold each sample in its 16-bit lane, high byte on top, and the
// sample is then (lane >> 4) & high_mask | lane & low_mask.
struct unpack12_step {
    std::array<std::int8_t, 16> shuffle;
    std::array<std::uint16_t, 8> high_mask;
    std::array<std::uint16_t, 8> low_mask;
};

// The lanes of each pair of samples (three bytes b0, b1, b2) take bytes
// {low, high} of that pair: even_bytes for the first sample, odd_bytes for
// the second.
constexpr unpack12_step make_unpack12_step(std::array<std::int8_t, 2> even_bytes,
                                           std::array<std::int8_t, 2> odd_bytes,
                                           std::array<std::uint16_t, 2> high_mask,
                                           std::array<std::uint16_t, 2> low_mask)
{
    unpack12_step step{};
    for (std::size_t pair = 0; pair < 4; ++pair) {
        const auto first = static_cast<std::int8_t>(3 * pair);
        for (std::size_t k = 0; k < 2; ++k) {
            step.shuffle[4 * pair + k] = static_cast<std::int8_t>(first + even_bytes[k]);
            step.shuffle[4 * pair + 2 + k] = static_cast<std::int8_t>(first + odd_bytes[k]);
        }
        step.high_mask[2 * pair] = high_mask[0];
        step.high_mask[2 * pair + 1] = high_mask[1];
        step.low_mask[2 * pair] = low_mask[0];
        step.low_mask[2 * pair + 1] = low_mask[1];
    }
    return step;
}

// Of a pair's bytes b0 b1 b2, mipi's first sample is b0 : b2[3..0] and its
// second b1 : b2[7..4]; msb's first is b0 : b1[7..4] and its second
// b1[3..0] : b2; lsb's first is b1[3..0] : b0 and its second b2 : b1[7..4].
constexpr unpack12_step mipi12_step = make_unpack12_step({2, 0}, {2, 1}, {0x0FF0, 0x0FFF}, {0x000F, 0});
constexpr unpack12_step msb12_step = make_unpack12_step({1, 0}, {2, 1}, {0x0FFF, 0}, {0, 0x0FFF});
constexpr unpack12_step lsb12_step = make_unpack12_step({0, 1}, {1, 2}, {0, 0x0FFF}, {0x0FFF, 0});
// msb16le 12 is msb 12 with the two bytes of each 16-bit word swapped; a
// step's 12 bytes are whole words.
constexpr unpack12_step msb16le12_step = [] {
    unpack12_step step = msb12_step;
    for (std::int8_t& byte : step.shuffle) {
        byte ^= 1;
    }
    return step;
}();

// Unpacks whole steps while 16 bytes can be loaded inside the row; returns
// the samples done, for a portable variant to finish.
inline std::size_t unpack12_steps(const unpack12_step& step, const std::uint8_t* in, std::size_t row_bytes,
                                  std::uint16_t* out)
{
    const __m128i shuffle = load(step.shuffle.data());
    const __m128i high_mask = load(step.high_mask.data());
    const __m128i low_mask = load(step.low_mask.data());
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row_bytes; at += 12, done += 8) {
        const __m128i lanes = _mm_shuffle_epi8(load(in + at), shuffle);
        const __m128i samples = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(lanes, 4), high_mask),
                                             _mm_and_si128(lanes, low_mask));
        store(reinterpret_cast<std::uint8_t*>(out + done), samples);
    }
    return done;
}

// mipi 10-bit unpacking, 8 samples (two groups) from 10 bytes: a shuffle
// puts each sample's high byte on top of its lane and its group's byte of
// low bits below; sample k's low bits, bits 2k+1..2k of that byte, come to
// bits 7..6 when multiplied by 2^(6-2k), and so to bits 1..0 after a shift.
constexpr std::array<std::int8_t, 16> mipi10_lanes()
{
    std::array<std::int8_t, 16> shuffle{};
    for (std::size_t j = 0; j < 8; ++j) {
        const std::size_t group = 5 * (j / 4);
        shuffle[2 * j] = static_cast<std::int8_t>(group + 4);
        shuffle[2 * j + 1] = static_cast<std::int8_t>(group + j % 4);
    }
    return shuffle;
}

constexpr std::array<std::int8_t, 16> mipi10_shuffle = mipi10_lanes();
constexpr std::array<std::uint16_t, 8> mipi10_low_bits_up{64, 16, 4, 1, 64, 16, 4, 1};

// Unpacks whole steps while 16 bytes can be loaded inside the row; returns
// the samples done.
inline std::size_t unpack10_steps(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out)
{
    const __m128i shuffle = load(mipi10_shuffle.data());
    const __m128i multipliers = load(mipi10_low_bits_up.data());
    const __m128i high_mask = _mm_set1_epi16(0x03FC);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i two_bits = _mm_set1_epi16(0x0003);
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row_bytes; at += 10, done += 8) {
        const __m128i lanes = _mm_shuffle_epi8(load(in + at), shuffle);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(lanes, 6), high_mask);
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(lanes, low_byte), multipliers);
        const __m128i samples = _mm_or_si128(high, _mm_and_si128(_mm_srli_epi16(low, 6), two_bits));
        store(reinterpret_cast<std::uint8_t*>(out + done), samples);
    }
    return done;
}

// 14-bit unpacking, 8 samples from 14 bytes per step, on the lanes of
// unpack14_lanes.hpp. SSSE3 shifts each lane by its own count as a multiply:
// by 2^n for a shift left by n, or, keeping the product's high half, by
// 2^(16 - n) for a shift right by n.
template <typename Count>
constexpr std::array<std::uint16_t, 8> lane_multipliers(const lanes14& lanes, Count multiplier)
{
    std::array<std::uint16_t, 8> multipliers{};
    for (std::size_t j = 0; j < 8; ++j) {
        multipliers[j] = static_cast<std::uint16_t>(multiplier(lanes.shift[j]));
    }
    return multipliers;
}

// mipi: a sample's low 6 bits, from bit `shift` of its lane, come to bits
// 15..10 and then, by a shift right, to bits 5..0.
constexpr std::array<std::uint16_t, 8> mipi14_low_bits_up =
    lane_multipliers(mipi14_lanes, [](unsigned shift) { return 1u << (10 - shift); });
// msb16le: `first` shifted left by its lanes' shifts, `rest` right by 10
// minus them, where it holds any bits.
constexpr std::array<std::uint16_t, 8> msb16le14_first_up =
    lane_multipliers(msb16le14_lanes, [](unsigned shift) { return 1u << shift; });
constexpr std::array<std::uint16_t, 8> msb16le14_rest_down =
    lane_multipliers(msb16le14_lanes, [](unsigned shift) { return shift > 2 ? 1u << (6 + shift) : 0u; });

// Unpacks whole steps while 16 bytes can be loaded inside the row; returns
// the samples done.
inline std::size_t unpack_mipi14_steps(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out)
{
    const __m128i first = load(mipi14_lanes.first.data());
    const __m128i rest = load(mipi14_lanes.rest.data());
    const __m128i low_bits_up = load(mipi14_low_bits_up.data());
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row_bytes; at += 14, done += 8) {
        const __m128i bytes = load(in + at);
        const __m128i high = _mm_srli_epi16(_mm_shuffle_epi8(bytes, first), 2);
        const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bytes, rest), low_bits_up), 10);
        store(reinterpret_cast<std::uint8_t*>(out + done), _mm_or_si128(high, low));
    }
    return done;
}

inline std::size_t unpack_msb16le14_steps(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out)
{
    const __m128i first = load(msb16le14_lanes.first.data());
    const __m128i rest = load(msb16le14_lanes.rest.data());
    const __m128i first_up = load(msb16le14_first_up.data());
    const __m128i rest_down = load(msb16le14_rest_down.data());
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row_bytes; at += 14, done += 8) {
        const __m128i bytes = load(in + at);
        const __m128i leading = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bytes, first), first_up), 2);
        const __m128i trailing = _mm_mulhi_epu16(_mm_shuffle_epi8(bytes, rest), rest_down);
        store(reinterpret_cast<std::uint8_t*>(out + done), _mm_or_si128(leading, trailing));
    }
    return done;
}

// msb packing, 8 samples to `bits` bytes per step: a multiply-add joins each
// pair of samples into a 32-bit lane, first on top; two 64-bit shifts join
// the pairs, and a shuffle takes the bytes in msb_pack_order.
template <unsigned bits>
constexpr std::int32_t msb_pair_weights = 1 << 16 | 1 << bits;

struct packed_so_far {
    std::size_t samples;
    std::size_t bytes;
};

// Packs steps from `from` on while each 16-byte store stays inside the row,
// taking the bytes in `order`: msb_pack_order, or msb16le_pack_order.
template <unsigned bits, const std::array<std::uint8_t, 16>& order = msb_pack_order<bits>>
packed_so_far pack_msb_steps(std::span<const std::uint16_t> samples, std::span<std::uint8_t> row,
                             packed_so_far from)
{
    const __m128i shuffle = load(order.data());
    const __m128i weights = _mm_set1_epi32(msb_pair_weights<bits>);
    packed_so_far done = from;
    for (; done.samples + 8 <= samples.size() && done.bytes + 16 <= row.size();
         done.samples += 8, done.bytes += bits) {
        const __m128i pairs = _mm_madd_epi16(load(samples.data() + done.samples), weights);
        const __m128i quads = _mm_or_si128(_mm_slli_epi64(pairs, 2 * bits), _mm_srli_epi64(pairs, 32));
        store(row.data() + done.bytes, _mm_shuffle_epi8(quads, shuffle));
    }
    return done;
}


// mipi 14-bit packing, 8 samples (two groups) to 14 bytes per step: each
// sample's high byte is its lane's low byte after a shift right by 6; a
// multiply-add joins the low 6 bits of each pair into 12 bits per 32-bit
// lane, first at the bottom, and a 64-bit shift joins those into each
// group's 24 bits at the bottom of its 64-bit lane. Two shuffles take the
// high bytes and the low bits' three bytes into place.
constexpr std::array<std::int8_t, 16> mipi14_high_bytes{0, 2, 4, 6, -1, -1, -1, 8, 10, 12, 14, -1, -1, -1, -1, -1};
constexpr std::array<std::int8_t, 16> mipi14_low_bytes{-1, -1, -1, -1, 0, 1, 2, -1, -1, -1, -1, 8, 9, 10, -1, -1};
constexpr std::int32_t mipi14_pair_weights = 1 | 64 << 16;

// Packs steps from `from` on while each 16-byte store stays inside the row.
inline packed_so_far pack_mipi14_steps(std::span<const std::uint16_t> samples, std::span<std::uint8_t> row,
                                       packed_so_far from)
{
    const __m128i high_bytes = load(mipi14_high_bytes.data());
    const __m128i low_bytes = load(mipi14_low_bytes.data());
    const __m128i weights = _mm_set1_epi32(mipi14_pair_weights);
    const __m128i six_bits = _mm_set1_epi16(0x3F);
    packed_so_far done = from;
    for (; done.samples + 8 <= samples.size() && done.bytes + 16 <= row.size(); done.samples += 8, done.bytes += 14) {
        const __m128i lanes = load(samples.data() + done.samples);
        const __m128i high = _mm_shuffle_epi8(_mm_srli_epi16(lanes, 6), high_bytes);
        const __m128i pairs = _mm_madd_epi16(_mm_and_si128(lanes, six_bits), weights);
        const __m128i groups = _mm_or_si128(pairs, _mm_srli_epi64(pairs, 20));
        store(row.data() + done.bytes, _mm_or_si128(high, _mm_shuffle_epi8(groups, low_bytes)));
    }
    return done;
}

// mipi 12 to mipi 10 in one pass, 8 samples (four mipi 12 groups, 12 bytes)
// to two mipi 10 groups (10 bytes) a step: one shuffle moves the high bytes
// to their places; two more bring each group's byte of low nibbles to where
// its byte of low bits goes, and shifts and masks keep the top two bits of
// each nibble.
constexpr std::array<std::int8_t, 16> mipi12_to_mipi10_high{
    0, 1, 3, 4, -1, 6, 7, 9, 10, -1, -1, -1, -1, -1, -1, -1};
constexpr std::array<std::int8_t, 16> mipi12_to_mipi10_first{
    -1, -1, -1, -1, 2, -1, -1, -1, -1, 8, -1, -1, -1, -1, -1, -1};
constexpr std::array<std::int8_t, 16> mipi12_to_mipi10_second{
    -1, -1, -1, -1, 5, -1, -1, -1, -1, 11, -1, -1, -1, -1, -1, -1};

// Converts steps from sample `from` on while each 16-byte load and store
// stays inside its row; returns the samples done.
inline std::size_t mipi12_to_mipi10_steps(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                          std::size_t from = 0)
{
    const __m128i high = load(mipi12_to_mipi10_high.data());
    const __m128i first = load(mipi12_to_mipi10_first.data());
    const __m128i second = load(mipi12_to_mipi10_second.data());
    std::size_t done = from;
    for (; done / 2 * 3 + 16 <= input.size() && done / 4 * 5 + 16 <= output.size(); done += 8) {
        const __m128i bytes = load(input.data() + done / 2 * 3);
        const __m128i f = _mm_shuffle_epi8(bytes, first);
        const __m128i s = _mm_shuffle_epi8(bytes, second);
        __m128i result = _mm_shuffle_epi8(bytes, high);
        result = _mm_or_si128(result, _mm_and_si128(_mm_srli_epi16(f, 2), _mm_set1_epi8(0x03)));
        result = _mm_or_si128(result, _mm_and_si128(_mm_srli_epi16(f, 4), _mm_set1_epi8(0x0C)));
        result = _mm_or_si128(result, _mm_and_si128(_mm_slli_epi16(s, 2), _mm_set1_epi8(0x30)));
        result = _mm_or_si128(result, _mm_and_si128(s, _mm_set1_epi8(static_cast<char>(0xC0))));
        store(output.data() + done / 4 * 5, result);
    }
    return done;
}

// mipi 12 to msb 12 in one pass, four groups of two samples (12 bytes either
// way) a step. Each group's first byte stays; the other two are the halves
// of nibbles from two bytes: one shuffle lines up the bytes whose low nibbles
// go high, another those whose high nibbles go low, and shifts and masks
// join them.
constexpr std::array<std::int8_t, 16> mipi12_to_msb12_firsts{
    0, -1, -1, 3, -1, -1, 6, -1, -1, 9, -1, -1, -1, -1, -1, -1};
constexpr std::array<std::int8_t, 16> mipi12_to_msb12_going_high{
    -1, 2, 1, -1, 5, 4, -1, 8, 7, -1, 11, 10, -1, -1, -1, -1};
constexpr std::array<std::int8_t, 16> mipi12_to_msb12_going_low{
    -1, 1, 2, -1, 4, 5, -1, 7, 8, -1, 10, 11, -1, -1, -1, -1};

// Converts steps from byte `from` on while each 16-byte load and store stays
// inside the rows, which have the same length; returns the bytes done.
inline std::size_t mipi12_to_msb12_steps(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                         std::size_t from = 0)
{
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    const __m128i firsts = load(mipi12_to_msb12_firsts.data());
    const __m128i going_high = load(mipi12_to_msb12_going_high.data());
    const __m128i going_low = load(mipi12_to_msb12_going_low.data());
    const __m128i high_nibbles = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    std::size_t at = from;
    for (; at + 16 <= output.size(); at += 12) {
        const __m128i bytes = load(in + at);
        const __m128i high = _mm_and_si128(_mm_slli_epi16(_mm_shuffle_epi8(bytes, going_high), 4), high_nibbles);
        const __m128i low = _mm_and_si128(_mm_srli_epi16(_mm_shuffle_epi8(bytes, going_low), 4), low_nibbles);
        store(out + at, _mm_or_si128(_mm_shuffle_epi8(bytes, firsts), _mm_or_si128(high, low)));
    }
    return at;
}

}  // namespace

}  // namespace rawformat::simd_layout_steps
