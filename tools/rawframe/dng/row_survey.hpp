#pragma once

// What a DNG learns from its frame's rows as they stream past, so that the
// frame is read once: the cells of its preview, summed by mosaic site, and
// how many samples lie below their site's black level.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camera/camera_options.hpp"
#include "render/cell_sums.hpp"

namespace rawframe {

// A preview of `width` x `height` pixels, each a cell of `cell` x `cell`
// samples; samples past the last whole cell are left out, as rawframe
// preview leaves them.
struct preview_size {
    unsigned cell;
    std::uint32_t width;
    std::uint32_t height;
};

// The longest side the preview may have.
inline constexpr std::uint32_t preview_longest_side = 256;

// The smallest cell of whole mosaic periods that keeps the preview within
// preview_longest_side; none when the frame is narrower or shorter than
// such a cell, or so long that a cell's sums would not fit their 32 bits.
std::optional<preview_size> dng_preview_size(std::uint32_t width, std::uint32_t height);

// One thread's share of the rows, any rows in any order; shares merge
// exactly, as their sums are whole numbers.
class row_survey {
public:
    // For the rows of a frame `width` samples wide, with `camera`'s black
    // levels and, when given, the preview.
    row_survey(std::uint32_t width, const camera_settings& camera, const std::optional<preview_size>& preview);

    // Row `y`'s `width` samples.
    void add(std::uint32_t y, std::span<const rawformat::sample> samples);
    void merge(const row_survey& other);

    std::uint64_t below_black() const { return below_black_; }

    // The preview in 8-bit sRGB, three bytes a pixel, row by row, as rawframe
    // preview renders its cells with `camera`'s levels, neutral and matrix.
    std::vector<std::uint8_t> preview_pixels(const camera_settings& camera) const;

private:
    std::uint32_t width_;
    std::array<std::uint32_t, 4> black_;  // by site of the mosaic period, row by row
    bool any_black_;
    std::optional<preview_size> preview_;
    std::vector<cell_sums> cells_;  // row by row
    std::uint64_t below_black_ = 0;
};

}  // namespace rawframe
