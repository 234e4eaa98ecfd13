/*
 * Draws the level counts of a frame as a picture, handed out one row at a time. The constructor
 * does the counting work once: it sums levels into columns, turns sums into bar heights on a
 * logarithmic scale shared by the three colours, and notes which columns carry the black and white
 * marks. paint_row then just looks these tables up, so rows may be asked for in any order. From
 * the top, the picture holds a strip of mark heads, then one panel per colour with bars, a pile
 * for clipped samples at the right, and a strip for their share.
 */
#include "rawframe/render/histogram_picture.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rawframe {

namespace {

using picture = histogram_picture;
using colour = std::array<std::uint8_t, 3>;

constexpr std::uint32_t axis_width = 1024;  // a power of two, so that every column holds as many levels
// Leaves a gap of four background columns between the axis and the pile.
constexpr std::uint32_t pile_left = 1028;
constexpr std::uint32_t mark_width = 3;
constexpr std::uint32_t mark_bar_length = 24;
constexpr std::uint32_t heads_bottom = 16;
constexpr std::uint32_t mark_bar_top = 6;
constexpr std::uint32_t mark_bar_bottom = 10;
constexpr std::uint32_t panels_top = 20;
// A panel uses rows 0 to 109 for bars and 112 to 123 for the share; the rows left over up to 128
// separate it from the next.
constexpr std::uint32_t panel_pitch = 128;
constexpr std::uint32_t plot_height = 110;
constexpr std::uint32_t share_top = plot_height + 2;  // within a panel
constexpr std::uint32_t share_bottom = share_top + 12;

constexpr std::uint8_t background = 24;
constexpr colour track{44, 44, 44};
constexpr colour level_line{96, 96, 96};
constexpr colour mark_head{200, 200, 200};
constexpr std::array<colour, 3> fills{{{232, 64, 64}, {64, 200, 64}, {72, 120, 255}}};
constexpr std::array<colour, 3> piles{{{255, 176, 176}, {176, 255, 176}, {176, 200, 255}}};

// Each column's count: the levels it shows below `white` summed.
std::vector<std::uint64_t> column_counts(const std::vector<std::uint64_t>& counts, std::uint64_t white)
{
    const std::uint64_t levels = counts.size();
    std::vector<std::uint64_t> columns(axis_width);
    for (std::uint32_t x = 0; x < axis_width; ++x) {
        // With 4096 levels, column 10 covers 40 to 43. With 256, four columns in a row would share
        // one level and some ranges would be empty, so a column takes at least its first level.
        // Columns that start at or above white keep a count of 0.
        const std::uint64_t first = x * levels / axis_width;
        const std::uint64_t last = std::min(white, std::max(first + 1, (x + 1) * levels / axis_width));
        if (first < last) {
            columns[x] = std::accumulate(counts.begin() + static_cast<std::ptrdiff_t>(first),
                                         counts.begin() + static_cast<std::ptrdiff_t>(last), std::uint64_t{0});
        }
    }
    return columns;
}

void paint(std::span<std::uint8_t> pixels, std::uint32_t x, const colour& c)
{
    // x counts pixels, at three bytes each; the caller keeps it inside the row.
    std::copy(c.begin(), c.end(), pixels.begin() + 3 * static_cast<std::ptrdiff_t>(x));
}

}  // namespace

histogram_picture::histogram_picture(const site_histogram& counts, std::span<const std::uint32_t> black,
                                     std::uint32_t white)
    : marked_(axis_width), mark_bars_(axis_width)
{
    // The three tables have the same size, so red's gives the number of levels.
    const std::uint64_t levels = counts.counts(channel::red).size();
    std::array<std::vector<std::uint64_t>, 3> columns;
    std::array<std::uint64_t, 3> clipped{};
    std::uint64_t tallest = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<std::uint64_t>& table = counts.counts(static_cast<channel>(c));
        columns[c] = column_counts(table, white);
        // A sample equal to white counts as clipped. White must not exceed the table's size, or
        // the range would start past its end.
        clipped[c] = std::accumulate(table.begin() + white, table.end(), std::uint64_t{0});
        // One maximum over the three colours and their piles keeps heights comparable between
        // panels.
        tallest = std::max({tallest, clipped[c], *std::max_element(columns[c].begin(), columns[c].end())});

        const std::uint64_t total = std::accumulate(table.begin(), table.end(), std::uint64_t{0});
        const double share = total == 0 ? 0.0 : static_cast<double>(clipped[c]) / static_cast<double>(total);
        // Rounded up, so that a single clipped sample among millions still fills one column.
        clipped_lengths_[c] = static_cast<std::uint32_t>(std::ceil(share * axis_width));
    }
    // This is 0 for a frame with no samples, but rows_of then returns before dividing by it.
    const double log_tallest = std::log1p(static_cast<double>(tallest));
    const auto rows_of = [&](std::uint64_t n) {
        if (n == 0) {
            return std::uint16_t{0};
        }
        // If the tallest count is 999999, a count of 999 gets half the height, 55 rows, since ln
        // 1000 is half of ln 1000000.
        const double rows = std::round(plot_height * std::log1p(static_cast<double>(n)) / log_tallest);
        return static_cast<std::uint16_t>(std::max(1.0, rows));
    };
    for (std::size_t c = 0; c < 3; ++c) {
        bar_heights_[c].resize(axis_width);
        std::transform(columns[c].begin(), columns[c].end(), bar_heights_[c].begin(), rows_of);
        pile_heights_[c] = rows_of(clipped[c]);
    }

    // A mark's first column, kept whole within the axis.
    const auto mark_left = [&](std::uint32_t level) {
        // Of 4096 levels, 2000 falls in column 500, so its mark covers 499 to 501. Level 0 starts
        // at column 0, and 4095 is pulled back from 1022 to 1021.
        const auto column = static_cast<std::uint32_t>(std::uint64_t{level} * axis_width / levels);
        return std::min(std::max(column, 1u) - 1, axis_width - mark_width);
    };
    const auto mark = [&](std::uint32_t left, std::int64_t bar_from) {
        std::fill_n(marked_.begin() + left, mark_width, true);
        // Signed, as the white mark's bar can start left of the axis: with the mark at column 4 it
        // would run from -20, and is cut to columns 0 to 3.
        const std::int64_t from = std::max<std::int64_t>(bar_from, 0);
        const std::int64_t to = std::min<std::int64_t>(bar_from + mark_bar_length, axis_width);
        for (std::int64_t x = from; x < to; ++x) {
            mark_bars_[static_cast<std::size_t>(x)] = true;
        }
    };
    for (const std::uint32_t level : black) {
        const std::uint32_t left = mark_left(level);
        mark(left, std::int64_t{left} + mark_width);  // towards the levels above black
    }
    const std::uint32_t left = mark_left(white);
    mark(left, std::int64_t{left} - mark_bar_length);  // towards the levels below white
}

// Needs y below the end of the third panel, 20 + 3 * 128 = 404, as the panel number indexes arrays
// of three, and a span of three bytes for each pixel of the width.
void histogram_picture::paint_row(std::uint32_t y, std::span<std::uint8_t> pixels) const
{
    std::fill(pixels.begin(), pixels.end(), background);
    if (y < heads_bottom) {
        const bool bar_row = y >= mark_bar_top && y < mark_bar_bottom;
        for (std::uint32_t x = 0; x < axis_width; ++x) {
            if (marked_[x] || (bar_row && mark_bars_[x])) {
                paint(pixels, x, mark_head);
            }
        }
        return;
    }
    if (y < panels_top) {
        return;
    }
    // Row 150 is 130 rows below the panels' top, so it is row 2 of panel 1, the green one.
    const std::uint32_t c = (y - panels_top) / panel_pitch;
    const std::uint32_t row = (y - panels_top) % panel_pitch;
    if (row < plot_height) {
        // Counts from 110 at the top row to 1 at the bottom one, so a height of 1 lights the
        // bottom row and 0 lights none.
        const std::uint32_t rows_above_bottom = plot_height - row;
        const std::vector<std::uint16_t>& heights = bar_heights_[c];
        for (std::uint32_t x = 0; x < axis_width; ++x) {
            if (heights[x] >= rows_above_bottom) {
                paint(pixels, x, fills[c]);
            } else if (marked_[x]) {
                // The line of a mark shows just above the bars, which are drawn in its place.
                paint(pixels, x, level_line);
            }
        }
        const colour& pile = pile_heights_[c] >= rows_above_bottom ? piles[c] : track;
        for (std::uint32_t x = pile_left; x < width; ++x) {
            paint(pixels, x, pile);
        }
    } else if (row >= share_top && row < share_bottom) {
        for (std::uint32_t x = 0; x < axis_width; ++x) {
            // The share grows leftwards from the right end: a length of 10 fills columns 1014 to
            // 1023.
            paint(pixels, x, x >= axis_width - clipped_lengths_[c] ? fills[c] : track);
        }
    }
}

}  // namespace rawframe
