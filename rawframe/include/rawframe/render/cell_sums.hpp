#pragma once

// Square cells of a frame, summed by site of the 2 x 2 colour mosaic: what
// both previews are drawn from.

#include <array>
#include <cstdint>
#include <span>

#include "rawformat/packed_groups.hpp"

namespace rawframe {

struct cell_sums {
    // Sums of the cell's samples at each site of the mosaic period, row by
    // row: site (y % 2) * 2 + x % 2.
    std::array<std::uint32_t, 4> site{};
    rawformat::sample brightest = 0;

    std::uint32_t total() const { return site[0] + site[1] + site[2] + site[3]; }
};

// Adds row `y` of samples to a row of cells `cell` samples wide (even; one
// cell per element of `cells`, which the row's samples cover).
void add_to_cells(std::span<const rawformat::sample> samples, std::uint32_t y, unsigned cell,
                  std::span<cell_sums> cells);

}  // namespace rawframe
