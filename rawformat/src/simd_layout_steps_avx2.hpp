#pragma once

// Steps of simd_layout_steps.hpp on two steps' samples at once, one per
// 128-bit lane; for files built with -mavx2 alone.

#include <immintrin.h>

#include <cstring>

#include "simd_layout_steps.hpp"

namespace rawformat::simd_layout_steps {

namespace {

// The same 16 bytes in both 128-bit lanes.
inline __m256i both_lanes(const void* bytes) { return _mm256_broadcastsi128_si256(load(bytes)); }

// The 16 bytes at `in` in the low lane and those at `in + second` in the
// high one.
inline __m256i two_loads(const std::uint8_t* in, std::size_t second)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load(in)), load(in + second), 1);
}

// Unpacks steps of 16 samples while both lanes' 16-byte loads stay inside
// the row, then single lanes; returns the samples done.
inline std::size_t unpack12_steps_avx2(const unpack12_step& step, const std::uint8_t* in, std::size_t row_bytes,
                                       std::uint16_t* out)
{
    const __m256i shuffle = both_lanes(step.shuffle.data());
    const __m256i high_mask = both_lanes(step.high_mask.data());
    const __m256i low_mask = both_lanes(step.low_mask.data());
    std::size_t done = 0;
    std::size_t at = 0;
    for (; at + 28 <= row_bytes; at += 24, done += 16) {
        const __m256i bytes = two_loads(in + at, 12);
        const __m256i lanes = _mm256_shuffle_epi8(bytes, shuffle);
        const __m256i samples = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(lanes, 4), high_mask),
                                                _mm256_and_si256(lanes, low_mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), samples);
    }
    return done + unpack12_steps(step, in + at, row_bytes - at, out + done);
}

// Unpacks steps of 16 samples while both lanes' 16-byte loads stay inside
// the row, then single lanes; returns the samples done.
inline std::size_t unpack10_steps_avx2(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out)
{
    const __m256i shuffle = both_lanes(mipi10_shuffle.data());
    const __m256i multipliers = both_lanes(mipi10_low_bits_up.data());
    const __m256i high_mask = _mm256_set1_epi16(0x03FC);
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    const __m256i two_bits = _mm256_set1_epi16(0x0003);
    std::size_t done = 0;
    std::size_t at = 0;
    for (; at + 26 <= row_bytes; at += 20, done += 16) {
        const __m256i bytes = two_loads(in + at, 10);
        const __m256i lanes = _mm256_shuffle_epi8(bytes, shuffle);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(lanes, 6), high_mask);
        const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(lanes, low_byte), multipliers);
        const __m256i samples = _mm256_or_si256(high, _mm256_and_si256(_mm256_srli_epi16(low, 6), two_bits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), samples);
    }
    return done + unpack10_steps(in + at, row_bytes - at, out + done);
}

// Unpacks steps of 16 samples while both lanes' 16-byte loads stay inside
// the row, then single lanes; returns the samples done.
inline std::size_t unpack_mipi14_steps_avx2(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out)
{
    const __m256i first = both_lanes(mipi14_lanes.first.data());
    const __m256i rest = both_lanes(mipi14_lanes.rest.data());
    const __m256i low_bits_up = both_lanes(mipi14_low_bits_up.data());
    std::size_t done = 0;
    std::size_t at = 0;
    for (; at + 30 <= row_bytes; at += 28, done += 16) {
        const __m256i bytes = two_loads(in + at, 14);
        const __m256i high = _mm256_srli_epi16(_mm256_shuffle_epi8(bytes, first), 2);
        const __m256i low =
            _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(bytes, rest), low_bits_up), 10);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), _mm256_or_si256(high, low));
    }
    return done + unpack_mipi14_steps(in + at, row_bytes - at, out + done);
}

inline std::size_t unpack_msb16le14_steps_avx2(const std::uint8_t* in, std::size_t row_bytes, std::uint16_t* out)
{
    const __m256i first = both_lanes(msb16le14_lanes.first.data());
    const __m256i rest = both_lanes(msb16le14_lanes.rest.data());
    const __m256i first_up = both_lanes(msb16le14_first_up.data());
    const __m256i rest_down = both_lanes(msb16le14_rest_down.data());
    std::size_t done = 0;
    std::size_t at = 0;
    for (; at + 30 <= row_bytes; at += 28, done += 16) {
        const __m256i bytes = two_loads(in + at, 14);
        const __m256i leading =
            _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(bytes, first), first_up), 2);
        const __m256i trailing = _mm256_mulhi_epu16(_mm256_shuffle_epi8(bytes, rest), rest_down);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), _mm256_or_si256(leading, trailing));
    }
    return done + unpack_msb16le14_steps(in + at, row_bytes - at, out + done);
}

// Packs steps of 16 samples while both lanes' 16-byte stores stay inside the
// row, then single lanes. The low lane is stored first: the high lane's
// store overwrites its zero tail.
template <unsigned bits, const std::array<std::uint8_t, 16>& order = msb_pack_order<bits>>
packed_so_far pack_msb_steps_avx2(std::span<const std::uint16_t> samples, std::span<std::uint8_t> row)
{
    const __m256i shuffle = both_lanes(order.data());
    const __m256i weights = _mm256_set1_epi32(msb_pair_weights<bits>);
    packed_so_far done{0, 0};
    for (; done.samples + 16 <= samples.size() && done.bytes + bits + 16 <= row.size();
         done.samples += 16, done.bytes += 2 * bits) {
        __m256i lanes;
        std::memcpy(&lanes, samples.data() + done.samples, sizeof lanes);
        const __m256i pairs = _mm256_madd_epi16(lanes, weights);
        const __m256i quads = _mm256_or_si256(_mm256_slli_epi64(pairs, 2 * bits), _mm256_srli_epi64(pairs, 32));
        const __m256i stream = _mm256_shuffle_epi8(quads, shuffle);
        store(row.data() + done.bytes, _mm256_castsi256_si128(stream));
        store(row.data() + done.bytes + bits, _mm256_extracti128_si256(stream, 1));
    }
    return pack_msb_steps<bits, order>(samples, row, done);
}

inline packed_so_far pack_mipi14_steps_avx2(std::span<const std::uint16_t> samples, std::span<std::uint8_t> row)
{
    const __m256i high_bytes = both_lanes(mipi14_high_bytes.data());
    const __m256i low_bytes = both_lanes(mipi14_low_bytes.data());
    const __m256i weights = _mm256_set1_epi32(mipi14_pair_weights);
    const __m256i six_bits = _mm256_set1_epi16(0x3F);
    packed_so_far done{0, 0};
    for (; done.samples + 16 <= samples.size() && done.bytes + 14 + 16 <= row.size();
         done.samples += 16, done.bytes += 28) {
        __m256i lanes;
        std::memcpy(&lanes, samples.data() + done.samples, sizeof lanes);
        const __m256i high = _mm256_shuffle_epi8(_mm256_srli_epi16(lanes, 6), high_bytes);
        const __m256i pairs = _mm256_madd_epi16(_mm256_and_si256(lanes, six_bits), weights);
        const __m256i groups = _mm256_or_si256(pairs, _mm256_srli_epi64(pairs, 20));
        const __m256i packed = _mm256_or_si256(high, _mm256_shuffle_epi8(groups, low_bytes));
        store(row.data() + done.bytes, _mm256_castsi256_si128(packed));
        store(row.data() + done.bytes + 14, _mm256_extracti128_si256(packed, 1));
    }
    return pack_mipi14_steps(samples, row, done);
}

// Converts steps of 16 samples while both lanes' 16-byte loads and stores
// stay inside the rows, then single lanes; returns the samples done. The low
// lane is stored first: the high lane's store overwrites its zero tail.
inline std::size_t mipi12_to_mipi10_steps_avx2(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    const __m256i high = both_lanes(mipi12_to_mipi10_high.data());
    const __m256i first = both_lanes(mipi12_to_mipi10_first.data());
    const __m256i second = both_lanes(mipi12_to_mipi10_second.data());
    std::size_t done = 0;
    for (; done / 2 * 3 + 28 <= input.size() && done / 4 * 5 + 26 <= output.size(); done += 16) {
        const __m256i bytes = two_loads(input.data() + done / 2 * 3, 12);
        const __m256i f = _mm256_shuffle_epi8(bytes, first);
        const __m256i s = _mm256_shuffle_epi8(bytes, second);
        __m256i result = _mm256_shuffle_epi8(bytes, high);
        result = _mm256_or_si256(result, _mm256_and_si256(_mm256_srli_epi16(f, 2), _mm256_set1_epi8(0x03)));
        result = _mm256_or_si256(result, _mm256_and_si256(_mm256_srli_epi16(f, 4), _mm256_set1_epi8(0x0C)));
        result = _mm256_or_si256(result, _mm256_and_si256(_mm256_slli_epi16(s, 2), _mm256_set1_epi8(0x30)));
        result = _mm256_or_si256(result, _mm256_and_si256(s, _mm256_set1_epi8(static_cast<char>(0xC0))));
        store(output.data() + done / 4 * 5, _mm256_castsi256_si128(result));
        store(output.data() + done / 4 * 5 + 10, _mm256_extracti128_si256(result, 1));
    }
    return mipi12_to_mipi10_steps(input, output, done);
}

// Converts steps of 24 bytes while both lanes' 16-byte loads and stores stay
// inside the rows, then single lanes; returns the bytes done. The low lane
// is stored first: the high lane's store overwrites its zero tail.
inline std::size_t mipi12_to_msb12_steps_avx2(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    const __m256i firsts = both_lanes(mipi12_to_msb12_firsts.data());
    const __m256i going_high = both_lanes(mipi12_to_msb12_going_high.data());
    const __m256i going_low = both_lanes(mipi12_to_msb12_going_low.data());
    const __m256i high_nibbles = _mm256_set1_epi8(static_cast<char>(0xF0));
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    std::size_t at = 0;
    for (; at + 28 <= output.size(); at += 24) {
        const __m256i bytes = two_loads(input.data() + at, 12);
        const __m256i high =
            _mm256_and_si256(_mm256_slli_epi16(_mm256_shuffle_epi8(bytes, going_high), 4), high_nibbles);
        const __m256i low =
            _mm256_and_si256(_mm256_srli_epi16(_mm256_shuffle_epi8(bytes, going_low), 4), low_nibbles);
        const __m256i result = _mm256_or_si256(_mm256_shuffle_epi8(bytes, firsts), _mm256_or_si256(high, low));
        store(output.data() + at, _mm256_castsi256_si128(result));
        store(output.data() + at + 12, _mm256_extracti128_si256(result, 1));
    }
    return mipi12_to_msb12_steps(input, output, at);
}

}  // namespace

}  // namespace rawformat::simd_layout_steps
