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

// One band of tile rows in samples, a thread's own, which every thread
// reads parts of and codes tiles of, and its coded tiles.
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

    // The parts of the band from frame row `top` that threads read, side by
    // side, so that a band is read as soon as it is wanted.
    std::uint32_t parts(std::uint32_t top) const { return (rows(top) + rows_per_read - 1) / rows_per_read; }

    // Reads part `part` of the band from frame row `top`, through `staging`,
    // a band's of the calling thread, and surveys its rows into `survey`.
    stream_result read(std::uint32_t top, std::uint32_t part, std::span<std::uint8_t> staging, row_survey& survey)
    {
        const std::uint32_t first = part * rows_per_read;
        const std::uint32_t end = std::min(first + rows_per_read, rows(top));
        for (std::uint32_t at = first; at < end; at += rows_at_once_) {
            if (const stream_result read = read_rows(top, at, std::min(rows_at_once_, end - at), staging);
                read != stream_result::done) {
                return read;
            }
        }
        for (std::uint32_t y = first; y < end; ++y) {
            if (survey.wants(top + y)) {
                survey.add(top + y, {row(y), frame_.width});
            }
        }
        return stream_result::done;
    }

    // Once every part of the band from `top` is read: rows past the frame
    // repeat the first samples of the last row, so that each of their
    // differences but the first two is 0.
    void pad(std::uint32_t top)
    {
        const std::uint32_t rows = this->rows(top);
        for (std::uint32_t y = rows; y < tiling_.height; ++y) {
            for (std::uint32_t x = 0; x < width_; ++x) {
                row(y)[x] = row(rows - 1)[x % 2];
            }
        }
    }

    std::span<std::uint8_t> staging() { return {read_.get(), read_bytes_}; }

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

    // The band writer's, under its lock: whether the band holds one of the
    // frame's not yet written, which, its parts handed out to be read and
    // those read, whether it was made, and its tiles handed out to be coded
    // and those coded.
    bool taken = false;
    std::uint32_t index = 0;
    std::uint32_t parts_handed_out = 0;
    std::uint32_t parts_read = 0;
    std::uint32_t part_count = 0;
    stream_result made = stream_result::done;
    std::uint32_t failed_part = 0;
    std::size_t handed_out = 0;
    std::size_t coded = 0;
    bool read_all() const { return parts_read == part_count; }

private:
    std::uint32_t rows(std::uint32_t top) const { return std::min(tiling_.height, frame_.height - top); }
    sample* row(std::uint32_t y) { return samples_.get() + std::size_t{y} * width_; }

    lossless_jpeg::tile_view tile(std::size_t index) const
    {
        return {samples_.get() + index * tiling_.width, width_, tiling_.width, tiling_.height, frame_.format.bits};
    }

    stream_result read_rows(std::uint32_t top, std::uint32_t first, std::uint32_t count,
                            std::span<std::uint8_t> staging)
    {
        const std::optional<std::span<const std::uint8_t>> bytes =
            input_.at(frame_.offset + (std::uint64_t{top} + first) * frame_.stride,
                      staging.first((count - 1) * frame_.stride + row_bytes_));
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

// The bands of a frame, each in the band of the thread that took it, the
// next not taken once its own is written; the work on them shared by every
// thread, the earliest band's first, its parts to read and then its tiles to
// code, so that bands are made in the order they are written; and each band
// written by whichever thread finds it coded and the one before it written.
class band_writer {
public:
    band_writer(const dng_source& source, int output, const std::atomic<bool>* stop, frame_survey& survey)
        : source_(source), tiling_(dng_tiles(source.frame())), output_(output), stop_(stop), survey_(survey)
    {
        taken_.reserve(tile_coding_threads);
        lengths_.reserve(std::size_t{tiling_.across} * tiling_.down);
    }

    // One thread's share; none when its memory cannot be had.
    void work()
    {
        // All a thread allocates, made before it takes any work: an
        // exception on this thread would end the process.
        std::optional<tile_band> made_band;
        std::optional<row_survey> own_survey;
        std::vector<std::span<const std::uint8_t>> pieces;
        try {
            made_band.emplace(source_);
            own_survey.emplace(survey_);
            pieces.reserve(tiling_.across);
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
            if (failure_ != stream_result::done) {
                // Not left while another thread reads into it or codes it.
                changed_.wait(lock, [&] {
                    return !band.taken || (band.parts_read == band.parts_handed_out && band.coded == band.handed_out);
                });
                return;
            }
            tile_band* const next = first_with_work();
            if (!writing_ && !taken_.empty() && taken_.front()->read_all() && taken_.front()->coded_all()) {
                write(lock, pieces);
            } else if (!band.taken && next_ < tiling_.down) {
                take(band);
            } else if (next != nullptr && next->parts_handed_out < next->part_count) {
                read(lock, *next, band.staging(), survey);
            } else if (next != nullptr) {
                const std::size_t tile = next->handed_out++;
                lock.unlock();
                next->code(tile, band.encoder());
                lock.lock();
                if (++next->coded == next->tiles() || failure_ != stream_result::done) {
                    changed_.notify_all();
                }
            } else if (band.taken) {
                changed_.wait(lock);
            } else {
                return;  // every band taken, and the rest left to their threads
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
    // Takes the next band of the frame into `band`, under mutex_, its parts
    // to be read.
    void take(tile_band& band)
    {
        band.taken = true;
        band.index = next_++;
        band.parts_handed_out = 0;
        band.parts_read = 0;
        band.part_count = band.parts(band.index * tiling_.height);
        band.made = stop_ != nullptr && stop_->load() ? stream_result::stopped : stream_result::done;
        band.handed_out = 0;
        band.coded = 0;
        if (band.made != stream_result::done) {
            made(band);
        }
        taken_.push_back(&band);
        changed_.notify_all();
    }

    // Reads the next part of `band` through `staging`, under `lock`,
    // unlocked meanwhile. A band not made is written in its turn as its
    // failure, the first part's to fail, so that the first failure in the
    // frame's order is told.
    void read(std::unique_lock<std::mutex>& lock, tile_band& band, std::span<std::uint8_t> staging,
              row_survey& survey)
    {
        const std::uint32_t part = band.parts_handed_out++;
        lock.unlock();
        const stream_result read = stop_ != nullptr && stop_->load()
                                       ? stream_result::stopped
                                       : band.read(band.index * tiling_.height, part, staging, survey);
        lock.lock();
        if (read != stream_result::done && (band.made == stream_result::done || part < band.failed_part)) {
            band.made = read;
            band.failed_part = part;
        }
        if (++band.parts_read == band.part_count) {
            if (band.made == stream_result::done) {
                band.pad(band.index * tiling_.height);
            }
            made(band);
            changed_.notify_all();
        } else if (failure_ != stream_result::done) {
            changed_.notify_all();
        }
    }

    // A band read or failed: failed, it has no tiles to code.
    static void made(tile_band& band)
    {
        band.parts_handed_out = band.part_count;
        band.parts_read = band.part_count;
        band.handed_out = band.made == stream_result::done ? 0 : band.tiles();
        band.coded = band.handed_out;
    }

    // Writes the first band taken, whose turn it is, all coded, under
    // `lock`, unlocked meanwhile, through `pieces`, room for a band's tiles;
    // then its thread may take another.
    void write(std::unique_lock<std::mutex>& lock, std::vector<std::span<const std::uint8_t>>& pieces)
    {
        tile_band& band = *taken_.front();
        writing_ = true;
        lock.unlock();
        stream_result made = band.made;
        int error = 0;
        pieces.clear();
        for (std::size_t tile = 0; tile < band.tiles(); ++tile) {
            pieces.push_back(band.jpeg(tile));
        }
        if (made == stream_result::done && !frameio::write_all(output_, pieces)) {
            made = stream_result::write_failed;
            error = errno;
        }
        lock.lock();
        writing_ = false;
        for (const std::span<const std::uint8_t> jpeg : pieces) {
            lengths_.push_back(static_cast<std::uint32_t>(jpeg.size()));
        }
        taken_.erase(taken_.begin());
        band.taken = false;
        ++written_;
        failure_ = made;
        error_ = error;
        changed_.notify_all();
    }

    // The earliest band taken with parts to read or tiles to code not yet
    // handed out, under mutex_.
    tile_band* first_with_work() const
    {
        const auto band = std::ranges::find_if(taken_, [](const tile_band* taken) {
            return taken->parts_handed_out < taken->part_count ||
                   (taken->read_all() && taken->handed_out < taken->tiles());
        });
        return band == taken_.end() ? nullptr : *band;
    }

    const dng_source& source_;
    dng_tiling tiling_;
    int output_;
    const std::atomic<bool>* stop_;
    frame_survey& survey_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<tile_band*> taken_;  // bands taken and not yet written, by index
    std::uint32_t next_ = 0;         // the band to take next
    std::uint32_t written_ = 0;      // bands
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
