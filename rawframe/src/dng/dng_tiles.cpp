#include "rawframe/dng/dng_tiles.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "dng/band_memory.hpp"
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
          read_bytes_((rows_at_once_ - 1) * frame_.stride + row_bytes_),
          read_(std::make_unique_for_overwrite<std::uint8_t[]>(read_bytes_)),
          tile_room_(lossless_jpeg::tile_room(std::size_t{tiling_.width} * tiling_.height)),
          encoder_(std::size_t{tiling_.width} * tiling_.height),
          coded_bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(tiling_.across * tile_room_)),
          tile_lengths_(tiling_.across)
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

    // Codes tile `index` with `encoder`, this band's or another's, into the
    // tile's own room in the band.
    void code(std::size_t index, lossless_jpeg::tile_encoder& encoder)
    {
        const std::span room(coded_bytes_.get() + index * tile_room_, tile_room_);
        tile_lengths_[index] = encoder.encode(tile(index), room).size();
    }

    lossless_jpeg::tile_encoder& encoder() { return encoder_; }
    std::size_t tiles() const { return tile_lengths_.size(); }
    std::span<const std::uint8_t> jpeg(std::size_t index) const
    {
        return {coded_bytes_.get() + index * tile_room_, tile_lengths_[index]};
    }
    bool coded_all() const { return coded == tiles(); }

    // The band writer's, under its lock: which band of the frame this is,
    // whether it was read, and its tiles handed out to be coded and those
    // coded since.
    std::uint32_t index = 0;
    stream_result made = stream_result::done;
    std::size_t handed_out = 0;
    std::size_t coded = 0;

private:
    sample* row(std::uint32_t y) { return samples_.get() + std::size_t{y} * width_; }

    lossless_jpeg::tile_view tile(std::size_t index) const
    {
        return {samples_.get() + index * tiling_.width, width_, tiling_.width, tiling_.height, frame_.format.bits};
    }

    stream_result read_rows(std::uint32_t top, std::uint32_t first, std::uint32_t count)
    {
        const std::optional<std::span<const std::uint8_t>> bytes =
            input_.at(frame_.offset + (std::uint64_t{top} + first) * frame_.stride,
                      std::span(read_.get(), read_bytes_).first((count - 1) * frame_.stride + row_bytes_));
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
    // Both left unset: every sample is set before it is read.
    band_memory samples_;
    std::uint32_t rows_at_once_;
    std::size_t read_bytes_;
    std::unique_ptr<std::uint8_t[]> read_;
    std::size_t tile_room_;
    lossless_jpeg::tile_encoder encoder_;
    // Each tile's room, of which only the pages its bytes reach are touched.
    std::unique_ptr<std::uint8_t[]> coded_bytes_;
    std::vector<std::size_t> tile_lengths_;
};

// The bands of a frame, each read by one thread into its own band, the next
// not taken; their tiles coded by every thread, the earliest band's first,
// so that bands are coded in the order they are written; and each band
// written by whichever thread finds it coded and the one before it written.
// A band's thread reads the next once its band is written, coding the
// others' tiles meanwhile.
class band_writer {
public:
    band_writer(const dng_source& source, int output, const std::atomic<bool>* stop, frame_survey& survey)
        : source_(source), tiling_(dng_tiles(source.frame())), output_(output), stop_(stop), survey_(survey)
    {
        read_.reserve(tile_coding_threads);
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
        std::unique_lock lock(mutex_);
        while (true) {
            const bool own_band_read = std::ranges::find(read_, &band) != read_.end();
            if (failure_ != stream_result::done) {
                // Not left while another thread codes one of its tiles.
                changed_.wait(lock, [&] { return !own_band_read || band.coded == band.handed_out; });
                return;
            }
            if (!writing_ && !read_.empty() && read_.front()->index == written_ && read_.front()->coded_all()) {
                write(lock);
            } else if (!own_band_read && next_ < tiling_.down) {
                read(lock, band, survey);
            } else if (tile_band* const coding = first_with_tiles_left(); coding != nullptr) {
                const std::size_t tile = coding->handed_out++;
                lock.unlock();
                coding->code(tile, band.encoder());
                lock.lock();
                if (++coding->coded == coding->tiles() || failure_ != stream_result::done) {
                    changed_.notify_all();
                }
            } else if (own_band_read) {
                changed_.wait(lock);
            } else {
                return;  // every band read, and the rest left to their threads
            }
        }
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
    // Reads the next band into `band`, under `lock`, unlocked meanwhile. A
    // band not made is written in its turn as its failure, so that the
    // first to fail in the frame's order is told.
    void read(std::unique_lock<std::mutex>& lock, tile_band& band, row_survey& survey)
    {
        band.index = next_++;
        lock.unlock();
        band.made = stop_ != nullptr && stop_->load() ? stream_result::stopped
                                                      : band.read(band.index * tiling_.height, survey);
        lock.lock();
        band.handed_out = band.made == stream_result::done ? 0 : band.tiles();
        band.coded = band.handed_out;
        read_.insert(std::ranges::upper_bound(read_, band.index, {}, &tile_band::index), &band);
        changed_.notify_all();
    }

    // Writes the first band read, whose turn it is, all coded, under `lock`,
    // unlocked meanwhile; then it leaves read_, for its thread to read
    // another.
    void write(std::unique_lock<std::mutex>& lock)
    {
        tile_band& band = *read_.front();
        writing_ = true;
        lock.unlock();
        stream_result made = band.made;
        int error = 0;
        std::vector<std::span<const std::uint8_t>> jpegs;
        std::vector<std::uint32_t> lengths;
        for (std::size_t tile = 0; tile < band.tiles(); ++tile) {
            jpegs.push_back(band.jpeg(tile));
            lengths.push_back(static_cast<std::uint32_t>(band.jpeg(tile).size()));
        }
        if (made == stream_result::done && !frameio::write_all(output_, jpegs)) {
            made = stream_result::write_failed;
            error = errno;
        }
        lock.lock();
        writing_ = false;
        lengths_.insert(lengths_.end(), lengths.begin(), lengths.end());
        read_.erase(read_.begin());
        ++written_;
        failure_ = made;
        error_ = error;
        changed_.notify_all();
    }

    // The earliest band read with tiles not yet handed out, under mutex_.
    tile_band* first_with_tiles_left() const
    {
        const auto band = std::ranges::find_if(read_, [](const tile_band* read) {
            return read->handed_out < read->tiles();
        });
        return band == read_.end() ? nullptr : *band;
    }

    const dng_source& source_;
    dng_tiling tiling_;
    int output_;
    const std::atomic<bool>* stop_;
    frame_survey& survey_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<tile_band*> read_;  // bands read and not yet written, by index
    std::uint32_t next_ = 0;        // the band to read next
    std::uint32_t written_ = 0;     // bands
    bool writing_ = false;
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
