#include "rawframe/dng/dng_tiles.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "rawframe/dng/lossless_jpeg.hpp"
#include "frameio/file_io.hpp"
#include "rawformat/layout_rows.hpp"

namespace rawframe {

namespace {

using frameio::stream_result;
using rawformat::sample;

// Rows read with one call, padding and all, when their padding is short;
// rows padded more are read one by one, so that memory does not follow the
// padding.
constexpr std::uint32_t rows_per_read = 16;
constexpr std::uint64_t short_padding = 4096;

// The last of the first `end` columns with the parity of `at`, at or past
// `end`: the nearest of the same colour of the mosaic; 0 when there is none.
constexpr std::uint32_t nearest_of_same_colour(std::uint32_t at, std::uint32_t end)
{
    const std::uint32_t source = end - 1 - (at - (end - 1)) % 2;
    return source < end ? source : 0;
}

// One band of tile rows in samples, what a thread reads and codes it in,
// and its tiles.
class tile_band {
public:
    explicit tile_band(const dng_source& source)
        : input_(source.input()),
          frame_(source.frame()),
          row_bytes_(*rawformat::row_length(frame_.format, frame_.width)),
          tiling_(dng_tiles(frame_)),
          width_(tiling_.across * tiling_.width),
          samples_(std::size_t{width_} * tiling_.height),
          rows_at_once_(frame_.stride - row_bytes_ <= short_padding ? rows_per_read : 1),
          read_((rows_at_once_ - 1) * frame_.stride + row_bytes_),
          encoder_(std::size_t{tiling_.width} * tiling_.height),
          tiles_(tiling_.across)
    {
    }

    // Reads the band of frame rows from `top` into `survey` and pads it, for
    // its tiles to be coded.
    stream_result read(std::uint32_t top, row_survey& survey)
    {
        const std::uint32_t rows = std::min(tiling_.height, frame_.height - top);
        for (std::uint32_t first = 0; first < rows; first += rows_at_once_) {
            if (const stream_result read = read_rows(top, first, std::min(rows_at_once_, rows - first));
                read != stream_result::done) {
                return read;
            }
        }
        for (std::uint32_t y = 0; y < rows; ++y) {
            if (survey.wants(top + y)) {
                survey.add(top + y, {row(y), frame_.width});
            }
        }
        // Rows past the frame repeat the first samples of the last row, so
        // that each of their differences but the first two is 0.
        for (std::uint32_t y = rows; y < tiling_.height; ++y) {
            for (std::uint32_t x = 0; x < width_; ++x) {
                row(y)[x] = row(rows - 1)[x % 2];
            }
        }
        return stream_result::done;
    }

    // Codes tile `index` with `encoder`, this band's or another's.
    void code(std::size_t index, lossless_jpeg::tile_encoder& encoder)
    {
        const std::span<const std::uint8_t> jpeg = encoder.encode(tile(index));
        tiles_[index].assign(jpeg.begin(), jpeg.end());
    }

    lossless_jpeg::tile_encoder& encoder() { return encoder_; }
    const std::vector<std::vector<std::uint8_t>>& tiles() const { return tiles_; }

    // Its tiles handed out to be coded, and those coded, since it was read;
    // the band writer's to count, under its coding lock.
    std::size_t handed_out = 0;
    std::size_t coded = 0;

private:
    sample* row(std::uint32_t y) { return samples_.data() + std::size_t{y} * width_; }

    lossless_jpeg::tile_view tile(std::size_t index) const
    {
        return {samples_.data() + index * tiling_.width, width_, tiling_.width, tiling_.height, frame_.format.bits};
    }

    stream_result read_rows(std::uint32_t top, std::uint32_t first, std::uint32_t count)
    {
        const std::optional<std::span<const std::uint8_t>> bytes =
            input_.at(frame_.offset + (std::uint64_t{top} + first) * frame_.stride,
                      std::span(read_).first((count - 1) * frame_.stride + row_bytes_));
        if (!bytes) {
            return stream_result::read_failed;
        }
        const sample most = rawformat::max_sample(frame_.format);
        for (std::uint32_t y = first; y < first + count; ++y) {
            sample* out = row(y);
            rawformat::unpack_layout_row(frame_.format, bytes->subspan((y - first) * frame_.stride, row_bytes_),
                                         frame_.width, {out, frame_.width});
            if (*std::max_element(out, out + frame_.width) > most) {
                return stream_result::sample_too_large;
            }
            // Columns past the frame repeat the last ones of their colour.
            for (std::uint32_t x = frame_.width; x < width_; ++x) {
                out[x] = out[nearest_of_same_colour(x, frame_.width)];
            }
        }
        return stream_result::done;
    }

    frameio::stream_input input_;
    rawformat::frame_layout frame_;
    std::size_t row_bytes_;
    dng_tiling tiling_;
    std::uint32_t width_;  // whole tiles
    std::vector<sample> samples_;
    std::uint32_t rows_at_once_;
    std::vector<std::uint8_t> read_;
    lossless_jpeg::tile_encoder encoder_;
    std::vector<std::vector<std::uint8_t>> tiles_;
};

// The bands of a frame, made by several threads, each the next band not
// taken, and written in order, each by its maker once the one before is. A
// thread with no band left to take codes the tiles of the bands still
// coding, so that the last bands do not leave threads idle.
class band_writer {
public:
    band_writer(const dng_source& source, int output, const std::atomic<bool>* stop, frame_survey& survey)
        : source_(source), tiling_(dng_tiles(source.frame())), output_(output), stop_(stop), survey_(survey)
    {
        coding_.reserve(tile_coding_threads);
    }

    // One thread's share; none when its memory cannot be had.
    void work()
    {
        std::optional<tile_band> made_band;
        std::optional<row_survey> own_survey;
        try {
            made_band.emplace(source_);
            own_survey.emplace(survey_);
        } catch (const std::bad_alloc&) {
            return;
        }
        tile_band& band = *made_band;
        row_survey& survey = *own_survey;
        // Handed over whatever the outcome: only a finished stream's survey
        // is read.
        struct hand_over_at_end {
            row_survey& survey;
            ~hand_over_at_end() { survey.hand_over(); }
        } hand_over{survey};
        for (std::uint32_t index = next_++; index < tiling_.down; index = next_++) {
            stream_result made = stop_ != nullptr && stop_->load() ? stream_result::stopped
                                                                   : band.read(index * tiling_.height, survey);
            if (made == stream_result::done) {
                code(band);
            }
            std::unique_lock lock(mutex_);
            turn_.wait(lock, [&] { return written_ == index || failure_ != stream_result::done; });
            if (failure_ != stream_result::done) {
                return;
            }
            for (const std::vector<std::uint8_t>& tile : band.tiles()) {
                if (made == stream_result::done && !frameio::write_all(output_, tile)) {
                    made = stream_result::write_failed;
                    error_ = errno;
                }
                lengths_.push_back(static_cast<std::uint32_t>(tile.size()));
            }
            ++written_;
            failure_ = made;
            turn_.notify_all();
            if (made != stream_result::done) {
                return;
            }
        }
        help(band.encoder());
    }

    // Throws std::bad_alloc when no thread had the memory for a band.
    frameio::expected<std::vector<std::uint32_t>, stream_result> result()
    {
        if (written_ < tiling_.down && failure_ == stream_result::done) {
            throw std::bad_alloc();
        }
        errno = error_;
        if (failure_ != stream_result::done) {
            return frameio::unexpected{failure_};
        }
        return std::move(lengths_);
    }

private:
    // Codes the band's tiles, with the threads that help, and returns once
    // all are coded.
    void code(tile_band& band)
    {
        std::unique_lock lock(coding_mutex_);
        band.handed_out = 0;
        band.coded = 0;
        coding_.push_back(&band);
        while (band.handed_out < band.tiles().size()) {
            const std::size_t tile = hand_out(band);
            lock.unlock();
            band.code(tile, band.encoder());
            lock.lock();
            ++band.coded;
        }
        coded_.wait(lock, [&] { return band.coded == band.tiles().size(); });
    }

    // Codes tiles of the bands being coded with `encoder` until none is left.
    void help(lossless_jpeg::tile_encoder& encoder)
    {
        std::unique_lock lock(coding_mutex_);
        while (!coding_.empty()) {
            tile_band& band = *coding_.front();
            const std::size_t tile = hand_out(band);
            lock.unlock();
            band.code(tile, encoder);
            lock.lock();
            ++band.coded;
            coded_.notify_all();
        }
    }

    // The band's next tile, under coding_mutex_; the band leaves coding_ with
    // its last.
    std::size_t hand_out(tile_band& band)
    {
        const std::size_t tile = band.handed_out++;
        if (band.handed_out == band.tiles().size()) {
            std::erase(coding_, &band);
        }
        return tile;
    }

    const dng_source& source_;
    dng_tiling tiling_;
    int output_;
    const std::atomic<bool>* stop_;
    frame_survey& survey_;
    std::atomic<std::uint32_t> next_{0};
    std::mutex mutex_;
    std::condition_variable turn_;
    // Apart from mutex_, which a band's writer holds, so that tiles are
    // handed out while it writes.
    std::mutex coding_mutex_;
    std::condition_variable coded_;
    std::vector<tile_band*> coding_;  // bands with tiles not yet handed out
    std::uint32_t written_ = 0;  // bands
    stream_result failure_ = stream_result::done;
    int error_ = 0;
    std::vector<std::uint32_t> lengths_;
};

}  // namespace

frameio::expected<std::vector<std::uint32_t>, stream_result> write_dng_tiles(const dng_source& source, int output,
                                                                              const std::atomic<bool>* stop,
                                                                              unsigned helpers, frame_survey& survey)
{
    band_writer bands(source, output, stop, survey);
    {
        std::vector<std::jthread> threads;
        for (unsigned helper = 0; helper < std::min(helpers, tile_coding_threads - 1); ++helper) {
            try {
                threads.emplace_back([&bands] { bands.work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        bands.work();
    }
    return bands.result();
}

}  // namespace rawframe
