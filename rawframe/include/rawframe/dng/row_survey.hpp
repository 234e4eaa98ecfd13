#pragma once

// What a DNG learns from its frame's rows as they stream past, so that the
// frame is read once: the cells of its preview, summed by mosaic site, what
// the frame tells of its camera, and how many samples lie below their
// site's black level.

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/render/cell_sums.hpp"
#include "rawframe/render/clipping_level.hpp"
#include "rawframe/render/colour_rendering.hpp"
#include "rawframe/render/frame_findings.hpp"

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

// What the rows tell, gathered from the threads' row_surveys: the cells of
// the preview, the highest levels where the white level is the frame's to
// find, and the samples below black. Where the camera leaves nothing to the
// frame, each band of cells is rendered by the thread that hands its last
// rows over, so that the threads share the rendering; else every band's
// cells are kept, summed for the balance as each band completes, and drawn
// once the frame is in, with what it tells. The renderer, whose table of the
// sRGB curve takes as long as a tenth of the stream, is made beside the
// stream from the start.
class frame_survey {
public:
    // For the rows of a frame `width` samples wide whose largest sample is
    // `largest`, with `camera`'s black levels and, when given, its preview,
    // each block rendered as rawframe preview renders a cell, with
    // `camera`'s levels, neutral and matrix, or what the frame tells of them.
    frame_survey(std::uint32_t width, rawformat::sample largest, const camera_settings& camera,
                 const std::optional<preview_size>& preview);

    // Whether the camera leaves anything to the frame: its white level,
    // found from every row, or its neutral, from the preview's cells.
    bool learns() const { return camera_.white_from_frame || (preview_ && camera_.neutral_from_frame); }

    // Once every row_survey has handed its rows over.
    std::uint64_t below_black() const { return below_black_; }
    // Then, once: what the frame tells of the camera, and the preview drawn
    // with it.
    frame_findings finish();
    // The preview in 8-bit sRGB, three bytes a pixel, row by row, once finished.
    const std::vector<std::uint8_t>& preview_pixels() const { return pixels_; }

private:
    friend class row_survey;

    // Rows of a cell above its block wrap, unsigned, to far below it.
    bool in_blocks(std::uint32_t y) const
    {
        return preview_ && y / preview_->cell < preview_->height &&
               y % preview_->cell - preview_->inset < preview_->block;
    }
    // `rows` of the block rows of `band`, summed into `cells`, and their
    // highest levels.
    void take(std::uint32_t band, std::span<const cell_sums> cells, unsigned rows, std::uint64_t below_black,
              const top_levels& levels);
    void render_band(const colour_renderer& renderer, std::size_t band);
    // The renderer with the camera's settings, once made beside the stream.
    const colour_renderer& camera_renderer();

    std::uint32_t width_;
    rawformat::sample largest_;
    camera_settings camera_;
    // Each column's black level, for rows of even and of odd y; none when
    // every level is 0, which no sample is below.
    std::array<std::vector<rawformat::sample>, 2> black_;
    std::optional<preview_size> preview_;
    std::future<colour_renderer> being_made_;
    std::once_flag renderer_made_;
    std::optional<colour_renderer> renderer_;
    std::mutex mutex_;  // over the sums and counts that follow
    // The preview's cells, all made up front in one block, band after band:
    // one allocation, where a vector for each band grew a thread's heap a
    // few pages at a time, each growth a system call that waits on every
    // other thread's page faults.
    std::vector<cell_sums> preview_cells_;
    std::span<cell_sums> band_cells(std::size_t band)
    {
        return std::span(preview_cells_).subspan(band * preview_->width, preview_->width);
    }
    std::vector<unsigned> rows_taken_;           // of each band
    unclipped_totals unclipped_;                 // of the bands complete
    top_levels levels_;
    // Set once any thread has seen a sample at the largest: no pile below
    // it can be found, and the rows need no longer be counted.
    std::atomic<bool> at_largest_{false};
    std::uint64_t below_black_ = 0;
    std::vector<std::uint8_t> pixels_;
};

// One thread's share of the rows, any rows in any order: it sums a band of
// cells at a time and hands it to the frame's survey, under its lock, when a
// row of another band comes and when told. Sums are whole numbers, so the
// order they are added in does not matter.
class row_survey {
public:
    explicit row_survey(frame_survey& frame);

    // Whether row `y` is wanted: it holds blocks, a black level is set, or
    // the white level is the frame's to find, from every row.
    bool wants(std::uint32_t y) const
    {
        return !frame_.black_[0].empty() || frame_.in_blocks(y) ||
               (frame_.camera_.white_from_frame && !frame_.at_largest_.load(std::memory_order_relaxed));
    }
    // Row `y`'s `width` samples.
    void add(std::uint32_t y, std::span<const rawformat::sample> samples);
    // Hands what this survey holds over to the frame's.
    void hand_over();

private:
    frame_survey& frame_;
    std::optional<std::uint32_t> band_;  // of the cells being summed
    std::vector<cell_sums> cells_;
    unsigned rows_ = 0;  // summed into them
    top_levels levels_;
    std::uint64_t below_black_ = 0;
};

}  // namespace rawframe
