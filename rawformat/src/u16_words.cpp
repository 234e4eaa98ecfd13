// Portable u16 rows: each word moved whole, its bytes swapped only when the
// layout's byte order is not the CPU's; compilers vectorise both loops.

#include <bit>
#include <cstring>

#include "layout_kernels.hpp"

namespace rawformat {

namespace {

template <std::endian order>
constexpr std::uint16_t to_or_from(std::uint16_t word)
{
    return order == std::endian::native ? word : static_cast<std::uint16_t>((word >> 8) | (word << 8));
}

}  // namespace

template <std::endian order>
void unpack_u16_words(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    for (std::size_t k = 0; k < samples.size(); ++k) {
        std::uint16_t word;
        std::memcpy(&word, row.data() + 2 * k, sizeof word);
        samples[k] = to_or_from<order>(word);
    }
}

template <std::endian order>
void pack_u16_words(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const std::uint16_t word = to_or_from<order>(samples[k]);
        std::memcpy(row.data() + 2 * k, &word, sizeof word);
    }
}

template void unpack_u16_words<std::endian::little>(std::span<const std::uint8_t>, std::span<sample>);
template void unpack_u16_words<std::endian::big>(std::span<const std::uint8_t>, std::span<sample>);
template void pack_u16_words<std::endian::little>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_u16_words<std::endian::big>(std::span<const sample>, std::span<std::uint8_t>);

}  // namespace rawformat
