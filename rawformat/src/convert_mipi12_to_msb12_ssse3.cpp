// Built with -mssse3; called only where the CPU has SSSE3.
//
// Four groups of two samples a step, 12 bytes in and 12 out. Each group's
// first byte stays; the other two are the halves of nibbles from two bytes:
// one shuffle lines up the bytes whose low nibbles go high, another those
// whose high nibbles go low, and shifts and masks join them.

#include <tmmintrin.h>

#include "layout_kernels.hpp"

namespace rawformat {

void convert_mipi12_to_msb12_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    constexpr char z = static_cast<char>(0x80);  // a zero byte
    const __m128i firsts = _mm_setr_epi8(0, z, z, 3, z, z, 6, z, z, 9, z, z, z, z, z, z);
    const __m128i going_high = _mm_setr_epi8(z, 2, 1, z, 5, 4, z, 8, 7, z, 11, 10, z, z, z, z);
    const __m128i going_low = _mm_setr_epi8(z, 1, 2, z, 4, 5, z, 7, 8, z, 10, 11, z, z, z, z);
    const __m128i high_nibbles = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);

    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    const std::size_t steps = output.size() / 12;
    // Each step reads and writes 16 bytes: the last step's go to the
    // portable loop, so that neither passes the row.
    std::size_t step = 0;
    for (; step + 1 < steps; ++step, in += 12, out += 12) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_and_si128(_mm_slli_epi16(_mm_shuffle_epi8(bytes, going_high), 4), high_nibbles);
        const __m128i low = _mm_and_si128(_mm_srli_epi16(_mm_shuffle_epi8(bytes, going_low), 4), low_nibbles);
        const __m128i result = _mm_or_si128(_mm_shuffle_epi8(bytes, firsts), _mm_or_si128(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    }
    const std::size_t done = step * 12;
    convert_mipi12_to_msb12(input.subspan(done), output.subspan(done));
}

}  // namespace rawformat
