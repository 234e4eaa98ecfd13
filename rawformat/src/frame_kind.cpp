#include "rawformat/frame_kind.hpp"

#include <algorithm>

namespace rawformat {

void unpack_row(const frame_kind& kind, std::span<const std::uint8_t> row, std::size_t width,
                std::span<sample> samples)
{
    const std::uint8_t* in = row.data();
    sample* out = samples.data();
    if (kind.bits == 12) {
        for (std::size_t g = 0; g < width / 4; ++g) {
            const auto group = unpack12_group(std::span<const std::uint8_t, 6>(in + 6 * g, 6));
            std::copy(group.begin(), group.end(), out + 4 * g);
        }
    } else {
        for (std::size_t g = 0; g < width / 8; ++g) {
            const auto group = unpack10_group(std::span<const std::uint8_t, 10>(in + 10 * g, 10));
            std::copy(group.begin(), group.end(), out + 8 * g);
        }
    }
}

}  // namespace rawformat
