/*
 * Chooses a preview's cell size, then reduces a frame's rows to cell sums and a count of samples
 * under black. Rows go through add into a survey, merge folds one survey into another, and
 * preview_pixels renders the sums once the rows are in. Row order doesn't matter, as the totals
 * only grow by sums and maxima.
 */
#include "dng/row_survey.hpp"

#include <algorithm>

#include "render/colour_rendering.hpp"

namespace rawframe {

std::optional<preview_size> dng_preview_size(std::uint32_t width, std::uint32_t height)
{
    // A site's sum holds cell * cell / 4 samples of up to 16 bits.
    constexpr unsigned largest_cell = 512;
    const std::uint32_t longest = std::max(width, height);
    // Rounded up, so that a longest side of 4000 gives 8 periods, a cell of 16 and 250 pixels; 7
    // periods would give 285, past the limit of 256.
    const std::uint32_t periods = (longest + 2 * preview_longest_side - 1) / (2 * preview_longest_side);
    const unsigned cell = 2 * std::max<std::uint32_t>(periods, 1);
    if (cell > largest_cell || width < cell || height < cell) {
        return std::nullopt;
    }
    return preview_size{cell, width / cell, height / cell};
}

row_survey::row_survey(std::uint32_t width, const camera_settings& camera, const std::optional<preview_size>& preview)
    : width_(width),
      black_{camera.black_at(0, 0), camera.black_at(1, 0), camera.black_at(0, 1), camera.black_at(1, 1)},
      any_black_(std::any_of(black_.begin(), black_.end(), [](std::uint32_t level) { return level > 0; })),
      preview_(preview),
      cells_(preview ? std::size_t{preview->width} * preview->height : 0)
{
}

void row_survey::add(std::uint32_t y, std::span<const rawformat::sample> samples)
{
    // Rows below the last whole cell have no entry in cells_, but still count towards
    // below_black_.
    if (preview_ && y / preview_->cell < preview_->height) {
        const std::span<cell_sums> row = std::span(cells_).subspan(std::size_t{y / preview_->cell} * preview_->width,
                                                                   preview_->width);
        add_to_cells(samples, y, preview_->cell, row);
    }
    if (!any_black_) {
        return;
    }
    // Indexed as row parity times 2 plus column parity, the order in which the constructor fills
    // black_.
    const std::uint32_t even = black_[(y % 2) * 2];
    const std::uint32_t odd = black_[(y % 2) * 2 + 1];
    std::uint64_t below = 0;
    std::uint32_t x = 0;
    for (; x + 1 < width_; x += 2) {
        below += static_cast<unsigned>(samples[x] < even) + static_cast<unsigned>(samples[x + 1] < odd);
    }
    // An odd width leaves one sample, at an even column.
    if (x < width_) {
        below += static_cast<unsigned>(samples[x] < even);
    }
    below_black_ += below;
}

// Both surveys must have been made with the same preview, as this one's cell count also indexes
// the other's cells.
void row_survey::merge(const row_survey& other)
{
    below_black_ += other.below_black_;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        for (std::size_t site = 0; site < 4; ++site) {
            cells_[i].site[site] += other.cells_[i].site[site];
        }
        cells_[i].brightest = std::max(cells_[i].brightest, other.cells_[i].brightest);
    }
}

std::vector<std::uint8_t> row_survey::preview_pixels(const camera_settings& camera) const
{
    if (!preview_) {
        return {};
    }
    const colour_renderer renderer(cell_map(camera.cfa, camera_levels(camera), preview_->cell), camera.neutral,
                                   camera.color_matrix, static_cast<rawformat::sample>(camera.white));
    std::vector<std::uint8_t> pixels(cells_.size() * 3);
    renderer.render(cells_, pixels);
    return pixels;
}

}  // namespace rawframe
