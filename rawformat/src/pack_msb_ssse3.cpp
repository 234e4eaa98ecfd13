// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

namespace {

// After the joins each 64-bit lane holds the stream of its four samples in
// its low 4 x bits bits, first sample on top: its bytes, top first, are the
// row's.
template <unsigned bits>
constexpr std::array<std::int8_t, 16> stream_bytes_first_on_top()
{
    constexpr std::size_t lane_bytes = 4 * bits / 8;
    std::array<std::int8_t, 16> shuffle{};
    shuffle.fill(-1);
    for (std::size_t lane = 0; lane < 2; ++lane) {
        for (std::size_t k = 0; k < lane_bytes; ++k) {
            shuffle[lane * lane_bytes + k] = static_cast<std::int8_t>(8 * lane + lane_bytes - 1 - k);
        }
    }
    return shuffle;
}

}  // namespace

// 8 samples to 4 x bits / 4 bytes per step: a multiply-add joins each pair
// (first on top), two 64-bit shifts join the pairs, a shuffle orders bytes.
template <unsigned bits>
void pack_msb_ssse3(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    using simd_steps::load;
    using simd_steps::store;
    static constexpr std::array<std::int8_t, 16> shuffle = stream_bytes_first_on_top<bits>();
    constexpr std::size_t step_bytes = bits;  // 8 samples x bits / 8
    const __m128i bytes_shuffle = load(shuffle.data());
    const __m128i pair_weights = _mm_set1_epi32(1 << 16 | 1 << bits);
    std::size_t done = 0;
    std::size_t at = 0;
    for (; done + 8 <= samples.size() && at + 16 <= row.size(); done += 8, at += step_bytes) {
        const __m128i pairs = _mm_madd_epi16(load(samples.data() + done), pair_weights);
        const __m128i quads = _mm_or_si128(_mm_slli_epi64(pairs, 2 * bits), _mm_srli_epi64(pairs, 32));
        store(row.data() + at, _mm_shuffle_epi8(quads, bytes_shuffle));
    }
    pack_msb_words<bits>(samples.subspan(done), row.subspan(at));
}

template void pack_msb_ssse3<10>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_ssse3<12>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_ssse3<14>(std::span<const sample>, std::span<std::uint8_t>);

}  // namespace rawformat
