/*
 * Adds one row of samples to a line of cells, by site, with the brightest kept, so calls for
 * successive rows build up whole cells.
 */
#include "rawframe/render/cell_sums.hpp"

#include <algorithm>

namespace rawframe {

void add_to_cells(std::span<const rawformat::sample> samples, std::uint32_t y, unsigned cell,
                  std::span<cell_sums> cells)
{
    // Row 5 is odd, giving 2: its samples go to sites 2 and 3.
    const unsigned row_site = (y % 2) * 2;
    const rawformat::sample* next = samples.data();
    for (cell_sums& sums : cells) {
        std::uint32_t even = 0;
        std::uint32_t odd = 0;
        rawformat::sample brightest = sums.brightest;
        for (unsigned k = 0; k < cell; k += 2, next += 2) {
            even += next[0];
            odd += next[1];
            brightest = std::max({brightest, next[0], next[1]});
        }
        sums.site[row_site] += even;
        sums.site[row_site + 1] += odd;
        sums.brightest = brightest;
    }
}

}  // namespace rawframe
