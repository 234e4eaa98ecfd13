/*
 * Gathers, while a raw frame's rows stream through, a small preview, the sample levels and a count
 * of samples below black. Each row_survey sums rows privately and passes its totals to the shared
 * frame_survey when the band of rows changes, so the mutex in take() is not locked for every row.
 * The hand-over that completes a band draws it at once, unless the frame itself is to decide the
 * white level or neutral. In that case finish() works those out from the gathered totals and draws
 * the complete bands afterwards.
 */
#include "rawframe/dng/row_survey.hpp"

#include <algorithm>

namespace rawframe {

std::optional<preview_size> dng_preview_size(std::uint32_t width, std::uint32_t height)
{
    // A site's sum holds block * block / 4 samples of up to 16 bits.
    constexpr unsigned largest_block = 512;
    const std::uint32_t longest = std::max(width, height);
    // Rounded up, so that the longest side gives at most preview_longest_side cells: a side of
    // exactly twice that gives one period and a cell of 2, one sample more gives two and a cell of
    // 4.
    const std::uint32_t periods = (longest + 2 * preview_longest_side - 1) / (2 * preview_longest_side);
    // At least one period, since a frame of 0 by 0 would otherwise get a cell of 0 and reach the
    // divisions below.
    const unsigned cell = 2 * std::max<std::uint32_t>(periods, 1);
    const unsigned block = 2 * std::max(1u, cell / 6);
    // At a block of 512 a site sums 65536 samples of at most 65535, 4294901760 in all, which still
    // fits 32 bits.
    if (block > largest_block || width < cell || height < cell) {
        return std::nullopt;
    }
    // The inset is divided before it is doubled to keep it even, so a block starts on the same
    // colour site as its cell: a cell of 14 with a block of 4 gives 10 / 4 * 2 = 4, not 5.
    return preview_size{cell, block, (cell - block) / 4 * 2, width / cell, height / cell};
}

frame_survey::frame_survey(std::uint32_t width, rawformat::sample largest, const camera_settings& camera,
                           const std::optional<preview_size>& preview)
    : width_(width), largest_(largest), camera_(camera), preview_(preview), levels_(largest)
{
    if (preview) {
        // On a thread of its own; when none can be started, by the first
        // thread to complete a band.
        being_made_ = std::async(std::launch::async | std::launch::deferred, [camera, block = preview->block] {
            return colour_renderer(cell_map(camera.cfa, camera_levels(camera), block), camera.neutral,
                                   camera.color_matrix, static_cast<rawformat::sample>(camera.white));
        });
        // Every band's cells made now, not as its first rows come: the
        // threads that hand rows over then allocate nothing, and a failure
        // to allocate is this constructor's, not a thread's mid-stream.
        preview_cells_.resize(std::size_t{preview->width} * preview->height);
        rows_taken_.resize(preview->height);
        pixels_.resize(std::size_t{preview->width} * preview->height * 3);
    }
    // With all black levels zero the tables stay empty, which row_survey::add() takes as the sign
    // to skip the count.
    if (std::any_of(camera.black.begin(), camera.black.end(), [](std::uint32_t level) { return level > 0; })) {
        for (std::uint32_t parity = 0; parity < 2; ++parity) {
            black_[parity].resize(width);
            for (std::uint32_t x = 0; x < width; ++x) {
                black_[parity][x] = static_cast<rawformat::sample>(camera.black_at(x, parity));
            }
        }
    }
}

void frame_survey::take(std::uint32_t band, std::span<const cell_sums> cells, unsigned rows,
                        std::uint64_t below_black, const top_levels& levels)
{
    {
        const std::lock_guard lock(mutex_);
        below_black_ += below_black;
        levels_.merge(levels);
        // Without rows the band number is only a placeholder and there may be no preview, so
        // neither is touched.
        if (rows == 0) {
            return;
        }
        const std::span<cell_sums> sums = band_cells(band);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            for (std::size_t site = 0; site < 4; ++site) {
                sums[i].site[site] += cells[i].site[site];
            }
            sums[i].brightest = std::max(sums[i].brightest, cells[i].brightest);
        }
        rows_taken_[band] += rows;
        // A band's rows may come from several surveys; the one that brings the count up to the
        // block's height goes on to finish the band.
        if (rows_taken_[band] < preview_->block) {
            return;
        }
        // Drawn once the frame is in, with what it tells: only the sums
        // the balance is found from are gathered now.
        if (learns()) {
            unclipped_.add(sums, static_cast<rawformat::sample>(camera_.white));
            return;
        }
    }
    // No other thread has rows of a whole band left to add.
    render_band(camera_renderer(), band);
}

const colour_renderer& frame_survey::camera_renderer()
{
    // Several threads may complete bands at once, yet a future gives its result a single time. A
    // deferred task runs here, inside get().
    std::call_once(renderer_made_, [this] { renderer_.emplace(being_made_.get()); });
    return *renderer_;
}

void frame_survey::render_band(const colour_renderer& renderer, std::size_t band)
{
    // Each band writes its own stretch of three values per cell, so different bands can be drawn
    // at once without the lock.
    renderer.render(band_cells(band), std::span(pixels_).subspan(3 * band * preview_->width, 3 * preview_->width));
}

frame_findings frame_survey::finish()
{
    // Reads the totals without the lock, so every survey must have handed over before.
    if (!preview_) {
        // No cells to balance on: the white level alone.
        camera_settings white_only = camera_;
        white_only.neutral_from_frame = false;
        return find_in_frame(white_only, levels_, unclipped_totals(), 2);
    }
    if (!learns()) {
        return {};
    }
    const frame_findings found = find_in_frame(camera_, levels_, unclipped_, preview_->block);
    std::optional<colour_renderer> found_renderer;
    if (found.white || found.neutral) {
        const camera_settings camera = with_findings(camera_, found);
        found_renderer.emplace(cell_map(camera.cfa, camera_levels(camera), preview_->block), camera.neutral,
                               camera.color_matrix, static_cast<rawformat::sample>(camera.white));
    }
    const colour_renderer& renderer = found_renderer ? *found_renderer : camera_renderer();
    for (std::size_t band = 0; band < preview_->height; ++band) {
        // Bands short of rows are left undrawn, as their sums cover only part of each block.
        if (rows_taken_[band] == preview_->block) {
            render_band(renderer, band);
        }
    }
    return found;
}

row_survey::row_survey(frame_survey& frame)
    : frame_(frame), cells_(frame.preview_ ? frame.preview_->width : 0), levels_(frame.largest_, frame.width_)
{
}

void row_survey::add(std::uint32_t y, std::span<const rawformat::sample> samples)
{
    if (frame_.in_blocks(y)) {
        const preview_size& preview = *frame_.preview_;
        // Also true for the first row, when no band is set yet.
        if (band_ != y / preview.cell) {
            hand_over();
            band_ = y / preview.cell;
        }
        ++rows_;
        // Sites go by row parity, then column parity: row 5 adds to sites 2 and 3.
        const unsigned site = (y % 2) * 2;
        const rawformat::sample* next = samples.data() + preview.inset;
        for (cell_sums& sums : cells_) {
            std::uint32_t even = 0;
            std::uint32_t odd = 0;
            rawformat::sample brightest = sums.brightest;
            for (unsigned k = 0; k < preview.block; k += 2) {
                even += next[k];
                odd += next[k + 1];
                brightest = std::max(brightest, std::max(next[k], next[k + 1]));
            }
            sums.site[site] += even;
            sums.site[site + 1] += odd;
            sums.brightest = brightest;
            next += preview.cell;
        }
    }
    // Once one survey has set the flag, the others stop counting levels too. Relaxed order is
    // enough, as no other data is published through it.
    if (frame_.camera_.white_from_frame && !frame_.at_largest_.load(std::memory_order_relaxed)) {
        levels_.add(samples);
        if (!levels_.can_pile_below_largest()) {
            frame_.at_largest_.store(true, std::memory_order_relaxed);
        }
    }
    if (!frame_.black_[0].empty()) {
        const rawformat::sample* const levels = frame_.black_[y % 2].data();
        const rawformat::sample* const row = samples.data();
        std::uint32_t below = 0;
        for (std::uint32_t x = 0; x < frame_.width_; ++x) {
            below += row[x] < levels[x] ? 1 : 0;
        }
        below_black_ += below;
    }
}

// add() calls this only when the band changes, so the last band's rows need one more call after
// them.
void row_survey::hand_over()
{
    if (band_ || below_black_ > 0 || levels_.samples() > 0) {
        frame_.take(band_.value_or(0), cells_, rows_, below_black_, levels_);
    }
    // Cleared so that the next hand-over does not add the same rows twice.
    std::fill(cells_.begin(), cells_.end(), cell_sums{});
    levels_.reset();
    band_.reset();
    rows_ = 0;
    below_black_ = 0;
}

}  // namespace rawframe
