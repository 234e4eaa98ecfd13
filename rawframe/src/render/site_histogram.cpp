/*
 * Counts how often each sample value occurs, with one table per colour, adding a frame row by row.
 */
#include "rawframe/render/site_histogram.hpp"

namespace rawframe {

site_histogram::site_histogram(unsigned bits, cfa_pattern cfa) : site_colours_(cfa_colours(cfa))
{
    for (std::vector<std::uint64_t>& table : counts_) {
        table.assign(std::size_t{1} << bits, 0);
    }
}

void site_histogram::add_row(std::span<const rawformat::sample> samples, std::uint32_t y)
{
    // A row holds two sites of the pattern, in turn.
    const std::size_t first_site = (y % 2) * 2;
    // In RGGB, odd rows alternate green and blue. Samples index the tables unchecked, so they must
    // be below 2 to the power of bits.
    std::uint64_t* const even = counts_[site_colours_[first_site]].data();
    std::uint64_t* const odd = counts_[site_colours_[first_site + 1]].data();
    std::size_t x = 0;
    for (; x + 1 < samples.size(); x += 2) {
        ++even[samples[x]];
        ++odd[samples[x + 1]];
    }
    if (x < samples.size()) {
        ++even[samples[x]];
    }
}

}  // namespace rawframe
