#pragma once

// What a DNG learns from its frame's rows as they stream past, so that the
// frame is read once: the cells of its preview, summed by mosaic site, and
// how many samples lie below their site's black level.

#include <array>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/render/cell_sums.hpp"
#include "rawframe/render/colour_rendering.hpp"

namespace rawframe {

// A preview of `width` x `height` pixels, each a cell of `cell` x `cell`
// samples, drawn from the block of `block` x `block` samples at the cell's
// centre, `inset` samples in from its top and left. Samples past the last
// whole cell are left out, as rawframe preview leaves them.
struct preview_size {
    unsigned cell;
    unsigned block;
    unsigned inset;
    std::uint32_t width;
    std::uint32_t height;
};

// The longest side the preview may have.
inline constexpr std::uint32_t preview_longest_side = 256;

// The smallest cell of whole mosaic periods that keeps the preview within
// preview_longest_side, and its central block a third of its side, in
// whole periods too: summing every sample would cost more than the rest of
// the export, and a third still averages many samples for each pixel.
// None when the frame is narrower or shorter than such a cell, or so long
// that a block's sums would not fit their 32 bits.
std::optional<preview_size> dng_preview_size(std::uint32_t width, std::uint32_t height);

// What the rows tell, gathered from the threads' row_surveys. Each band of
// cells is rendered by the thread that hands its last rows over, so that
// the threads share the rendering too; the renderer, whose table of the
// sRGB curve takes as long as a tenth of the stream, is made beside the
// stream from the start.
class frame_survey {
public:
    // For the rows of a frame `width` samples wide, with `camera`'s black
    // levels and, when given, its preview, each block rendered as rawframe
    // preview renders a cell, with `camera`'s levels, neutral and matrix.
    frame_survey(std::uint32_t width, const camera_settings& camera, const std::optional<preview_size>& preview);

    // Once every row_survey has handed its rows over.
    std::uint64_t below_black() const { return below_black_; }
    // The preview in 8-bit sRGB, three bytes a pixel, row by row.
    const std::vector<std::uint8_t>& preview_pixels() const { return pixels_; }

private:
    friend class row_survey;

    // Rows of a cell above its block wrap, unsigned, to far below it.
    bool in_blocks(std::uint32_t y) const
    {
        return preview_ && y / preview_->cell < preview_->height &&
               y % preview_->cell - preview_->inset < preview_->block;
    }
    // `rows` of the block rows of `band`, summed into `cells`.
    void take(std::uint32_t band, std::span<const cell_sums> cells, unsigned rows, std::uint64_t below_black);

    std::uint32_t width_;
    // Each column's black level, for rows of even and of odd y; none when
    // every level is 0, which no sample is below.
    std::array<std::vector<rawformat::sample>, 2> black_;
    std::optional<preview_size> preview_;
    std::future<colour_renderer> being_made_;
    std::once_flag renderer_made_;
    std::optional<colour_renderer> renderer_;
    std::mutex mutex_;  // over the sums and counts that follow
    // The cells of each band some but not all of whose rows are in: only a
    // few at a time, as the threads stream the frame from the top, so that
    // memory and the time to clear it stay small; a whole band's are
    // rendered and kept for another.
    std::vector<std::vector<cell_sums>> bands_;
    std::vector<std::vector<cell_sums>> spare_;
    std::vector<unsigned> rows_taken_;  // of each band
    std::uint64_t below_black_ = 0;
    std::vector<std::uint8_t> pixels_;  // each band's written once it is whole
};

// One thread's share of the rows, any rows in any order: it sums a band of
// cells at a time and hands it to the frame's survey, under its lock, when a
// row of another band comes and when told. Sums are whole numbers, so the
// order they are added in does not matter.
class row_survey {
public:
    explicit row_survey(frame_survey& frame);

    // Whether row `y` is wanted: it holds blocks, or a black level is set.
    bool wants(std::uint32_t y) const { return !frame_.black_[0].empty() || frame_.in_blocks(y); }
    // Row `y`'s `width` samples.
    void add(std::uint32_t y, std::span<const rawformat::sample> samples);
    // Hands what this survey holds over to the frame's.
    void hand_over();

private:
    frame_survey& frame_;
    std::optional<std::uint32_t> band_;  // of the cells being summed
    std::vector<cell_sums> cells_;
    unsigned rows_ = 0;  // summed into them
    std::uint64_t below_black_ = 0;
};

}  // namespace rawframe
