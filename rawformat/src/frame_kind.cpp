/*
 * Unpacks a row of a known frame kind into samples, group by group, after one check that both
 * spans hold the row's whole groups.
 */
#include "rawformat/frame_kind.hpp"

#include <algorithm>

namespace rawformat {

bool unpack_row(const frame_kind& kind, std::span<const std::uint8_t> row, std::size_t width,
                std::span<sample> samples)
{
    // Whole groups only, counted rather than multiplied so nothing wraps.
    const std::size_t group_samples = kind.bits == 12 ? 4 : 8;
    // A depth other than 12 is handled as 10 bits.
    const std::size_t group_bytes = kind.bits == 12 ? 6 : 10;
    const std::size_t groups = width / group_samples;
    // Width 22 at 12 bits means 5 groups: 30 bytes and 20 samples must fit, and the last 2 samples
    // stay unwritten.
    if (groups > row.size() / group_bytes || groups > samples.size() / group_samples) {
        return false;
    }

    const std::uint8_t* in = row.data();
    sample* out = samples.data();
    if (kind.bits == 12) {
        for (std::size_t g = 0; g < groups; ++g) {
            const auto group = unpack12_group(std::span<const std::uint8_t, 6>(in + 6 * g, 6));
            std::copy(group.begin(), group.end(), out + 4 * g);
        }
    } else {
        for (std::size_t g = 0; g < groups; ++g) {
            const auto group = unpack10_group(std::span<const std::uint8_t, 10>(in + 10 * g, 10));
            std::copy(group.begin(), group.end(), out + 8 * g);
        }
    }
    return true;
}

}  // namespace rawformat
