// Built with -mavx2; called only where the CPU has AVX2.

#include <immintrin.h>

#include "row_variants.hpp"
#include "simd_steps.hpp"

namespace rawformat {

namespace {

// The same 16 bytes in both 128-bit lanes.
__m256i load_both_lanes(const void* bytes)
{
    return _mm256_broadcastsi128_si256(simd_steps::load(bytes));
}

}  // namespace

void convert_row_avx2(std::span<const std::uint8_t> input_row, std::size_t width,
                      std::span<sample> samples, std::span<std::uint8_t> output_row)
{
    using namespace simd_steps;
    const __m256i unpack = load_both_lanes(unpack12_shuffle.data());
    const __m256i masks = load_both_lanes(sample_masks.data());
    const __m256i weights = load_both_lanes(pair_weights.data());
    const __m256i pack = load_both_lanes(pack10_shuffle.data());

    // Two groups per step, one per 128-bit lane. A step reads 28 bytes and
    // writes 26, past its own two groups: the last groups of the row are left
    // to the word-wise variant so that nothing outside the row is touched.
    const std::size_t groups = width / 8;
    const std::size_t vector_steps = groups > 0 ? (groups - 1) / 2 : 0;
    const std::uint8_t* in = input_row.data();
    std::uint8_t* out = output_row.data();
    for (std::size_t step = 0; step < vector_steps; ++step) {
        __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(load(in)),
                                            load(in + group_input_bytes), 1);
        x = _mm256_shuffle_epi8(x, unpack);
        x = _mm256_and_si256(_mm256_srli_epi16(x, sample_shift), masks);
        x = _mm256_madd_epi16(x, weights);
        x = _mm256_or_si256(_mm256_slli_epi64(x, pair_join_shift), _mm256_srli_epi64(x, 32));
        x = _mm256_shuffle_epi8(x, pack);
        // Low lane first: the high lane's store overwrites its zero tail.
        store(out, _mm256_castsi256_si128(x));
        store(out + group_output_bytes, _mm256_extracti128_si256(x, 1));
        in += 2 * group_input_bytes;
        out += 2 * group_output_bytes;
    }
    const std::size_t done = vector_steps * 16;
    convert_row_words(input_row.subspan(packed12_length(done)), width - done, samples,
                      output_row.subspan(packed10_length(done)));
}

}  // namespace rawformat
