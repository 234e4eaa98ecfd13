#pragma once

// How many samples of each colour of the mosaic sit at each level: a count
// table of 2^bits entries for red, green and blue, filled row by row as the
// frame streams past.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawframe {

enum class channel : std::uint8_t { red, green, blue };

class site_histogram {
public:
    site_histogram(unsigned bits, cfa_pattern cfa);

    // Counts row `y` of the frame; every sample must fit in `bits`.
    void add_row(std::span<const rawformat::sample> samples, std::uint32_t y);

    // By level, 2^bits of them.
    const std::vector<std::uint64_t>& counts(channel c) const { return counts_[static_cast<std::size_t>(c)]; }

private:
    std::array<std::uint8_t, 4> site_colours_;
    std::array<std::vector<std::uint64_t>, 3> counts_;
};

}  // namespace rawframe
