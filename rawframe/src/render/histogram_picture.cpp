#include "rawframe/render/histogram_picture.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rawframe {

namespace {

using picture = histogram_picture;

constexpr std::uint32_t plot_height = 352;
constexpr std::uint32_t black_ticks_top = 360;
constexpr std::uint32_t white_ticks_top = 368;
constexpr std::uint32_t ticks_bottom = 376;
constexpr std::uint32_t clipped_top = 380;
constexpr std::uint32_t clipped_band = 6;  // rows of each channel's band, with one row between bands

constexpr std::uint8_t background = 24;
constexpr std::uint8_t lit = 255;
constexpr std::uint8_t level_line = 96;
constexpr std::uint8_t level_tick = 200;

// The column where `level` of `levels` begins.
std::uint32_t column_of(std::uint64_t level, std::uint64_t levels)
{
    return static_cast<std::uint32_t>(level * picture::width / levels);
}

// Each column's count: the levels it shows summed.
std::vector<std::uint64_t> column_counts(const std::vector<std::uint64_t>& counts)
{
    const std::uint64_t levels = counts.size();
    std::vector<std::uint64_t> columns(picture::width);
    for (std::uint32_t x = 0; x < picture::width; ++x) {
        const std::uint64_t first = x * levels / picture::width;
        const std::uint64_t last = std::max(first + 1, (x + 1) * levels / picture::width);
        columns[x] = std::accumulate(counts.begin() + static_cast<std::ptrdiff_t>(first),
                                     counts.begin() + static_cast<std::ptrdiff_t>(last), std::uint64_t{0});
    }
    return columns;
}

void paint(std::span<std::uint8_t> pixels, std::uint32_t x, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    pixels[3 * x] = red;
    pixels[3 * x + 1] = green;
    pixels[3 * x + 2] = blue;
}

}  // namespace

histogram_picture::histogram_picture(const site_histogram& counts, std::span<const std::uint32_t> black,
                                     std::uint32_t white)
    : black_columns_(width), white_columns_(width)
{
    const std::uint64_t levels = counts.counts(channel::red).size();
    std::array<std::vector<std::uint64_t>, 3> columns;
    std::uint64_t tallest = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<std::uint64_t>& table = counts.counts(static_cast<channel>(c));
        columns[c] = column_counts(table);
        tallest = std::max(tallest, *std::max_element(columns[c].begin(), columns[c].end()));

        const std::uint64_t total = std::accumulate(table.begin(), table.end(), std::uint64_t{0});
        const std::uint64_t clipped =
            std::accumulate(table.begin() + white, table.end(), std::uint64_t{0});
        const double share = total == 0 ? 0.0 : static_cast<double>(clipped) / static_cast<double>(total);
        clipped_lengths_[c] = static_cast<std::uint32_t>(std::ceil(share * width));
    }
    const double log_tallest = std::log1p(static_cast<double>(tallest));
    for (std::size_t c = 0; c < 3; ++c) {
        bar_heights_[c].resize(width);
        std::transform(columns[c].begin(), columns[c].end(), bar_heights_[c].begin(), [&](std::uint64_t n) {
            if (n == 0) {
                return std::uint16_t{0};
            }
            const double rows = std::round(plot_height * std::log1p(static_cast<double>(n)) / log_tallest);
            return static_cast<std::uint16_t>(std::max(1.0, rows));
        });
    }
    for (const std::uint32_t level : black) {
        black_columns_[column_of(level, levels)] = true;
    }
    white_columns_[column_of(white, levels)] = true;
}

void histogram_picture::paint_row(std::uint32_t y, std::span<std::uint8_t> pixels) const
{
    std::fill(pixels.begin(), pixels.end(), background);
    if (y < plot_height) {
        const std::uint32_t rows_above_bottom = plot_height - y;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::array<bool, 3> in_bar{bar_heights_[0][x] >= rows_above_bottom,
                                             bar_heights_[1][x] >= rows_above_bottom,
                                             bar_heights_[2][x] >= rows_above_bottom};
            if (in_bar[0] || in_bar[1] || in_bar[2]) {
                paint(pixels, x, in_bar[0] ? lit : background, in_bar[1] ? lit : background,
                      in_bar[2] ? lit : background);
            } else if (black_columns_[x] || white_columns_[x]) {
                paint(pixels, x, level_line, level_line, level_line);
            }
        }
        return;
    }
    if (y >= black_ticks_top && y < ticks_bottom) {
        const std::vector<bool>& ticks = y < white_ticks_top ? black_columns_ : white_columns_;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (ticks[x]) {
                paint(pixels, x, level_tick, level_tick, level_tick);
            }
        }
        return;
    }
    if (y >= clipped_top) {
        const std::uint32_t band = (y - clipped_top) / (clipped_band + 1);
        if ((y - clipped_top) % (clipped_band + 1) == clipped_band) {
            return;  // between bands
        }
        for (std::uint32_t x = width - clipped_lengths_[band]; x < width; ++x) {
            paint(pixels, x, band == 0 ? lit : background, band == 1 ? lit : background,
                  band == 2 ? lit : background);
        }
    }
}

}  // namespace rawframe
