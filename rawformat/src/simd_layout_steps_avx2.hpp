#pragma once

// The 12-bit unpacking step of simd_layout_steps.hpp on two groups of 8
// samples at once, one per 128-bit lane; for files built with -mavx2 alone.

#include <immintrin.h>

#include "simd_layout_steps.hpp"

namespace rawformat::simd_layout_steps {

namespace {

// The same 16 bytes in both 128-bit lanes.
inline __m256i both_lanes(const void* bytes) { return _mm256_broadcastsi128_si256(load(bytes)); }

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
        const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(load(in + at)), load(in + at + 12), 1);
        const __m256i lanes = _mm256_shuffle_epi8(bytes, shuffle);
        const __m256i samples = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(lanes, 4), high_mask),
                                                _mm256_and_si256(lanes, low_mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), samples);
    }
    return done + unpack12_steps(step, in + at, row_bytes - at, out + done);
}

}  // namespace

}  // namespace rawformat::simd_layout_steps
