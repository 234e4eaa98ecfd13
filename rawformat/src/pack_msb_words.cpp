// Portable msb packing: four samples joined into one word, first sample on
// top, stored big-endian; 4 x 14 bits still fit in 64.

#include <algorithm>

#include "big_endian.hpp"
#include "layout_kernels.hpp"

namespace rawformat {

template <unsigned bits>
void pack_msb_words(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const sample* in = samples.data();
    std::uint8_t* out = row.data();
    std::uint8_t* const end = row.data() + row.size();
    for (std::size_t first = 0; first < samples.size(); first += 4) {
        const std::size_t count = std::min<std::size_t>(4, samples.size() - first);
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < count; ++k) {
            word = (word << bits) | in[first + k];
        }
        word <<= 64 - count * bits;
        const std::size_t bytes = count * bits / 8;
        // The 8-byte store reaches past these samples' bytes; near the row's
        // end the bytes are stored one by one instead.
        if (end - out >= 8) {
            store_be64(out, word);
        } else {
            for (std::size_t k = 0; k < bytes; ++k) {
                out[k] = static_cast<std::uint8_t>(word >> (56 - 8 * k));
            }
        }
        out += bytes;
    }
}

template void pack_msb_words<10>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_words<12>(std::span<const sample>, std::span<std::uint8_t>);
template void pack_msb_words<14>(std::span<const sample>, std::span<std::uint8_t>);

}  // namespace rawformat
