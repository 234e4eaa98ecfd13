// Portable lsb 12-bit unpacking, three bytes to two samples at a time: the
// second byte is split between the samples, its low nibble the first
// sample's top.

#include "layout_kernels.hpp"

namespace rawformat {

void unpack_lsb12_words(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::uint8_t* in = row.data();
    sample* out = samples.data();
    for (std::size_t g = 0; g < samples.size() / 2; ++g, in += 3, out += 2) {
        out[0] = static_cast<sample>(((in[1] & 0x0F) << 8) | in[0]);
        out[1] = static_cast<sample>((in[2] << 4) | (in[1] >> 4));
    }
}

}  // namespace rawformat
