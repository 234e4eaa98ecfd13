// Portable mipi unpacking, a group at a time: its first bytes are the
// samples' high bits, and its last holds the low bits of every sample, the
// first sample's lowest. At 10 bits the four high bytes are read as one word.

#include "layout_kernels.hpp"
#include "little_endian.hpp"

namespace rawformat {

void unpack_mipi10_words(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::uint8_t* in = row.data();
    sample* out = samples.data();
    for (std::size_t g = 0; g < samples.size() / 4; ++g, in += 5, out += 4) {
        const std::uint32_t high = load_le<std::uint32_t>(in);
        const unsigned low = in[4];
        for (unsigned k = 0; k < 4; ++k) {
            out[k] = static_cast<sample>((((high >> (8 * k)) & 0xFF) << 2) | ((low >> (2 * k)) & 0x3));
        }
    }
}

void unpack_mipi12_words(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::uint8_t* in = row.data();
    sample* out = samples.data();
    for (std::size_t g = 0; g < samples.size() / 2; ++g, in += 3, out += 2) {
        out[0] = static_cast<sample>((in[0] << 4) | (in[2] & 0x0F));
        out[1] = static_cast<sample>((in[1] << 4) | (in[2] >> 4));
    }
}

}  // namespace rawformat
