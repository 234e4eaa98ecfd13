// Built with -mssse3; called only where the CPU has SSSE3.

#include <tmmintrin.h>

#include "row_variants.hpp"
#include "simd_steps.hpp"

namespace rawformat {

void convert_row_ssse3(std::span<const std::uint8_t> input_row, std::size_t width,
                       std::span<sample> samples, std::span<std::uint8_t> output_row)
{
    using namespace simd_steps;
    const __m128i unpack = load(unpack12_shuffle.data());
    const __m128i masks = load(sample_masks.data());
    const __m128i weights = load(pair_weights.data());
    const __m128i pack = load(pack10_shuffle.data());

    // Each step loads and stores 16 bytes, past its own group: the last group
    // of the row is left to the word-wise variant so that nothing outside the
    // row is touched.
    const std::size_t groups = width / 8;
    const std::size_t vector_groups = groups > 0 ? groups - 1 : 0;
    const std::uint8_t* in = input_row.data();
    std::uint8_t* out = output_row.data();
    for (std::size_t g = 0; g < vector_groups; ++g) {
        __m128i x = _mm_shuffle_epi8(load(in), unpack);
        x = _mm_and_si128(_mm_srli_epi16(x, sample_shift), masks);
        x = _mm_madd_epi16(x, weights);
        x = _mm_or_si128(_mm_slli_epi64(x, pair_join_shift), _mm_srli_epi64(x, 32));
        store(out, _mm_shuffle_epi8(x, pack));
        in += group_input_bytes;
        out += group_output_bytes;
    }
    const std::size_t done = vector_groups * 8;
    convert_row_words(input_row.subspan(packed12_length(done)), width - done, samples,
                      output_row.subspan(packed10_length(done)));
}

}  // namespace rawformat
