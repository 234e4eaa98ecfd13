// Built with -mssse3; called only where the CPU has SSSE3.
//
// Eight samples a step: the 12 bytes of four RAW12 groups become the 10 of two
// RAW10 groups. One shuffle moves the high bytes to their places; two more
// bring each group's two bytes of low nibbles to where its byte of low bits
// goes, and shifts and masks keep the top two bits of each nibble.

#include <tmmintrin.h>

#include "layout_kernels.hpp"

namespace rawformat {

void convert_mipi12_to_mipi10_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    constexpr char z = static_cast<char>(0x80);  // a zero byte
    const __m128i high = _mm_setr_epi8(0, 1, 3, 4, z, 6, 7, 9, 10, z, z, z, z, z, z, z);
    const __m128i first = _mm_setr_epi8(z, z, z, z, 2, z, z, z, z, 8, z, z, z, z, z, z);
    const __m128i second = _mm_setr_epi8(z, z, z, z, 5, z, z, z, z, 11, z, z, z, z, z, z);
    const __m128i low_of_first = _mm_set1_epi8(0x03);
    const __m128i high_of_first = _mm_set1_epi8(0x0C);
    const __m128i low_of_second = _mm_set1_epi8(0x30);
    const __m128i high_of_second = _mm_set1_epi8(static_cast<char>(0xC0));

    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    std::size_t left = output.size() / 10;  // steps of eight samples
    // Each step reads 16 bytes and writes 16; the last steps, whose reads or
    // writes would pass the row, go to the portable loop.
    std::size_t steps = left >= 2 ? left - 2 : 0;
    for (; steps > 0; --steps, --left, in += 12, out += 10) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i f = _mm_shuffle_epi8(bytes, first);
        const __m128i s = _mm_shuffle_epi8(bytes, second);
        __m128i result = _mm_shuffle_epi8(bytes, high);
        result = _mm_or_si128(result, _mm_and_si128(_mm_srli_epi16(f, 2), low_of_first));
        result = _mm_or_si128(result, _mm_and_si128(_mm_srli_epi16(f, 4), high_of_first));
        result = _mm_or_si128(result, _mm_and_si128(_mm_slli_epi16(s, 2), low_of_second));
        result = _mm_or_si128(result, _mm_and_si128(s, high_of_second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    }
    const std::size_t done = output.size() - left * 10 - output.size() % 10;
    convert_mipi12_to_mipi10(input.subspan(done / 5 * 6), output.subspan(done));
}

}  // namespace rawformat
