// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

namespace {

// Sample k of a group: its high byte on top of its lane, the group's byte of
// low bits below.
constexpr std::array<std::int8_t, 16> lanes_of_two_groups()
{
    std::array<std::int8_t, 16> shuffle{};
    for (std::size_t j = 0; j < 8; ++j) {
        const std::size_t group = 5 * (j / 4);
        shuffle[2 * j] = static_cast<std::int8_t>(group + 4);
        shuffle[2 * j + 1] = static_cast<std::int8_t>(group + j % 4);
    }
    return shuffle;
}

constexpr std::array<std::int8_t, 16> shuffle = lanes_of_two_groups();
// Sample k's low bits are bits 2k+1..2k of the low byte: multiplied by
// 2^(6-2k), they sit at bits 7..6 for every k.
constexpr std::array<std::uint16_t, 8> low_bits_up{64, 16, 4, 1, 64, 16, 4, 1};

}  // namespace

void unpack_mipi10_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    using simd_steps::load;
    using simd_steps::store;
    const __m128i lanes_shuffle = load(shuffle.data());
    const __m128i multipliers = load(low_bits_up.data());
    const __m128i high_mask = _mm_set1_epi16(0x03FC);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i two_bits = _mm_set1_epi16(0x0003);
    std::size_t done = 0;
    for (std::size_t at = 0; at + 16 <= row.size(); at += 10, done += 8) {
        const __m128i lanes = _mm_shuffle_epi8(load(row.data() + at), lanes_shuffle);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(lanes, 6), high_mask);
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(lanes, low_byte), multipliers);
        const __m128i values = _mm_or_si128(high, _mm_and_si128(_mm_srli_epi16(low, 6), two_bits));
        store(reinterpret_cast<std::uint8_t*>(samples.data() + done), values);
    }
    unpack_mipi10_words(row.subspan(done / 4 * 5), samples.subspan(done));
}

}  // namespace rawformat
