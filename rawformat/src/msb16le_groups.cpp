// msb16le rows through the known frames' group functions of
// packed_groups.hpp, a group at a time. Packing 12-bit groups this way
// measured no faster than the reference, so it has no variant.

#include <algorithm>

#include "layout_kernels.hpp"

namespace rawformat {

void unpack_msb16le10_groups(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    for (std::size_t g = 0; g < samples.size() / 8; ++g) {
        const auto group = unpack10_group(std::span<const std::uint8_t, 10>(row.data() + 10 * g, 10));
        std::copy(group.begin(), group.end(), samples.data() + 8 * g);
    }
}

void unpack_msb16le12_groups(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    for (std::size_t g = 0; g < samples.size() / 4; ++g) {
        const auto group = unpack12_group(std::span<const std::uint8_t, 6>(row.data() + 6 * g, 6));
        std::copy(group.begin(), group.end(), samples.data() + 4 * g);
    }
}

void pack_msb16le10_groups(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    for (std::size_t g = 0; g < samples.size() / 8; ++g) {
        const auto group = pack10_group(std::span<const sample, 8>(samples.data() + 8 * g, 8));
        std::copy(group.begin(), group.end(), row.data() + 10 * g);
    }
}

}  // namespace rawformat
