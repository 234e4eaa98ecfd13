#pragma once

// The picture of a frame's histogram, 1040 x 400 RGB on a dark background
// (24), one panel per colour on a shared level axis, so that no colour hides
// another:
//
// - The level axis, columns 0 to 1023: column x counts the levels from
//   x * 2^bits / 1024 (each level its own column or columns at fewer than
//   10 bits), only the samples below the white level; the samples at or
//   above it are the clipped pile instead, drawn apart.
// - A mark, three columns wide, at each black level's column and at the
//   white level's: columns c - 1 to c + 1 for column c, moved in to 0 to 2
//   or 1021 to 1023 at the edges.
// - Rows 0 to 15, the marks' heads: each mark's columns light (200), and in
//   rows 6 to 9 a short bar (200) beside it pointing into the unclipped
//   levels: the 24 columns right after a black mark's, the 24 right before
//   the white mark's, cut at the axis.
// - Three panels, red, green and blue, panel p from row 20 + 128 p:
//   - its first 110 rows the plot: for each column a bar of the colour,
//     red (232, 64, 64), green (64, 200, 64), blue (72, 120, 255), rising
//     from the plot's last row, over a gray line (96) at the marks' columns;
//     a bar of n samples stands round(110 * ln(1 + n) / ln(1 + N)) rows
//     tall, at least 1, where N is the largest count of any colour's column
//     or pile. In the same rows the clipped pile: columns 1028 to 1039, a
//     bar of the same scale in a light tint, (255, 176, 176), (176, 255,
//     176), (176, 200, 255), over a dim track (44).
//   - 2 rows on, 12 rows: the share of the colour's samples at or above
//     the white level, a bar of the colour reaching in from column 1023,
//     ceil(share * 1024) columns long, over the dim track across the axis.
// Every other pixel is the background.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rawframe/render/site_histogram.hpp"

namespace rawframe {

class histogram_picture {
public:
    static constexpr std::uint32_t width = 1040;
    static constexpr std::uint32_t height = 400;

    // The bars of `counts`, marks at the `black` levels (one or four) and
    // at `white`; every level below the table's size.
    histogram_picture(const site_histogram& counts, std::span<const std::uint32_t> black, std::uint32_t white);

    // Row `y` as red, green, blue bytes, 3 * width of them.
    void paint_row(std::uint32_t y, std::span<std::uint8_t> pixels) const;

private:
    std::array<std::vector<std::uint16_t>, 3> bar_heights_;  // by column of the axis
    std::array<std::uint16_t, 3> pile_heights_{};
    std::array<std::uint32_t, 3> clipped_lengths_{};
    std::vector<bool> marked_;      // the marks' columns
    std::vector<bool> mark_bars_;   // the columns of the bars beside their heads
};

}  // namespace rawframe
