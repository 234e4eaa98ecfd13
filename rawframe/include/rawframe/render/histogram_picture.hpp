#pragma once

// The picture of a frame's histogram, 1024 x 400 RGB on a dark background:
//
// - rows 0 to 351, the plot: column x counts the levels from x * 2^bits / 1024
//   (each level its own column or columns at fewer than 10 bits); for each
//   channel a bar rises from row 351, lighting that channel alone (full
//   intensity over the background), so that bars overlap additively: red and
//   green make yellow, all three white. A bar of n samples stands
//   round(352 * ln(1 + n) / ln(1 + N)) rows tall, at least 1, where N is the
//   largest count of any channel's column. Behind the bars, on the
//   background alone, a gray line at each black level's column and at the
//   white level's.
// - rows 360 to 367: a light tick at each black level's column; rows 368 to
//   375: one at the white level's.
// - rows 380 to 385, 387 to 392 and 394 to 399: the share of the red, green
//   and blue samples at or above the white level, as a bar of that colour
//   reaching in from the right edge, ceil(share * 1024) columns long.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rawframe/render/site_histogram.hpp"

namespace rawframe {

class histogram_picture {
public:
    static constexpr std::uint32_t width = 1024;
    static constexpr std::uint32_t height = 400;

    // The bars of `counts`, marks at the `black` levels (one or four) and
    // at `white`; every level below the table's size.
    histogram_picture(const site_histogram& counts, std::span<const std::uint32_t> black, std::uint32_t white);

    // Row `y` as red, green, blue bytes, 3 * width of them.
    void paint_row(std::uint32_t y, std::span<std::uint8_t> pixels) const;

private:
    std::array<std::vector<std::uint16_t>, 3> bar_heights_;  // by column
    std::vector<bool> black_columns_;
    std::vector<bool> white_columns_;
    std::array<std::uint32_t, 3> clipped_lengths_{};
};

}  // namespace rawframe
