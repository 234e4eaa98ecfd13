// Portable msb 12-bit unpacking, three bytes to two samples at a time:
// the second byte is split between the samples.

#include "layout_kernels.hpp"

namespace rawformat {

void unpack_msb12_words(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::uint8_t* in = row.data();
    sample* out = samples.data();
    for (std::size_t g = 0; g < samples.size() / 2; ++g, in += 3, out += 2) {
        out[0] = static_cast<sample>((in[0] << 4) | (in[1] >> 4));
        out[1] = static_cast<sample>(((in[1] & 0x0F) << 8) | in[2]);
    }
}

}  // namespace rawformat
