#include "dng/sample_codes_avx2.hpp"

#include <immintrin.h>

#include <algorithm>

#include "rawframe/dng/sample_codes.hpp"

namespace rawframe::lossless_jpeg {

void avx2_sample_codes(const std::uint16_t* values, const std::uint16_t* predictions, std::size_t count,
                       std::uint16_t* low_bits, std::uint8_t* categories)
{
    // Bit widths of a byte's nibbles: of the low one, and of the high one
    // counting the four bits below it.
    const __m256i low_nibble_width = _mm256_setr_epi8(0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,  //
                                                          0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4);
    const __m256i high_nibble_width = _mm256_setr_epi8(0, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8,  //
                                                           0, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8);
    // The low and the high byte of a category's mask of further bits;
    // category 16, read as 0 by the shuffle, has none.
    const __m256i mask_low_byte = _mm256_setr_epi8(0, 1, 3, 7, 15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                   0, 1, 3, 7, 15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i mask_high_byte = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 7, 15, 31, 63, 127,  //
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 7, 15, 31, 63, 127);

    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    const __m256i eight = _mm256_set1_epi16(8);
    if (count < 16) {
        portable_sample_codes(values, predictions, count, low_bits, categories);
        return;
    }
    // The last 16 samples are coded again where the count is not a multiple
    // of 16: the same values, and no scalar tail.
    for (std::size_t step = 0; step < count; step += 16) {
        const std::size_t i = std::min(step, count - 16);
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        const __m256i prediction = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(predictions + i));
        const __m256i difference = _mm256_sub_epi16(value, prediction);
        const __m256i magnitude = _mm256_abs_epi16(difference);  // 32768 stays 0x8000
        const __m256i byte_width =
            _mm256_max_epu8(_mm256_shuffle_epi8(low_nibble_width, _mm256_and_si256(magnitude, nibble)),
                            _mm256_shuffle_epi8(high_nibble_width,
                                                _mm256_and_si256(_mm256_srli_epi16(magnitude, 4), nibble)));
        const __m256i low_width = _mm256_and_si256(byte_width, low_byte);
        const __m256i high_width = _mm256_srli_epi16(byte_width, 8);
        const __m256i high_seen = _mm256_cmpgt_epi16(high_width, _mm256_setzero_si256());
        const __m256i category =
            _mm256_max_epi16(low_width, _mm256_and_si256(_mm256_add_epi16(high_width, eight), high_seen));
        const __m256i mask = _mm256_or_si256(_mm256_shuffle_epi8(mask_low_byte, category),
                                             _mm256_slli_epi16(_mm256_shuffle_epi8(mask_high_byte, category), 8));
        // A negative difference's low bits less one are those of its
        // magnitude inverted.
        const __m256i low = _mm256_and_si256(_mm256_xor_si256(magnitude, _mm256_srai_epi16(difference, 15)), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low_bits + i), low);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(category, category), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(categories + i), _mm256_castsi256_si128(packed));
    }
}

}  // namespace rawframe::lossless_jpeg
