#include "dng/dng_tiles.hpp"

#include <algorithm>
#include <span>
#include <system_error>
#include <thread>

#include "dng/lossless_jpeg.hpp"
#include "frameio/file_io.hpp"
#include "rawformat/layout_rows.hpp"

namespace rawframe {

namespace {

using frameio::stream_result;
using rawformat::sample;

// Rows read and unpacked as one job.
constexpr std::uint32_t rows_per_read = 16;

// The last of the first `end` columns with the parity of `at`, at or past
// `end`: the nearest of the same colour of the mosaic; 0 when there is none.
constexpr std::uint32_t nearest_of_same_colour(std::uint32_t at, std::uint32_t end)
{
    const std::uint32_t source = end - 1 - (at - (end - 1)) % 2;
    return source < end ? source : 0;
}

// Runs job(thread, index) for every index below `jobs` on up to `threads`
// threads, the calling one included, each taking the next index not taken;
// on fewer when no more could be started.
template <typename Job>
void in_parallel(unsigned threads, std::size_t jobs, const Job& job)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&](unsigned thread) {
        for (std::size_t index = next++; index < jobs; index = next++) {
            job(thread, index);
        }
    };
    std::vector<std::jthread> helpers;
    for (unsigned thread = 1; thread < threads && thread < jobs; ++thread) {
        try {
            helpers.emplace_back(work, thread);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
}

// One band of tile rows in samples, and what each thread reads and codes in.
class tile_band {
public:
    tile_band(const rawformat::frame_layout& frame, int input, unsigned threads)
        : input_(input),
          frame_(frame),
          row_bytes_(*rawformat::row_length(frame.format, frame.width)),
          tiling_(dng_tiles(frame)),
          width_(tiling_.across * tiling_.width),
          samples_(std::size_t{width_} * tiling_.height),
          threads_(threads),
          read_(threads),
          tiles_(tiling_.across)
    {
        for (unsigned t = 0; t < threads; ++t) {
            read_[t].resize((rows_per_read - 1) * frame.stride + row_bytes_);
            encoders_.emplace_back(std::size_t{tiling_.width} * tiling_.height);
        }
    }

    // Reads the band of frame rows from `top`, pads it, and codes its tiles.
    stream_result make(std::uint32_t top)
    {
        const std::uint32_t rows = std::min(tiling_.height, frame_.height - top);
        std::atomic<stream_result> failure{stream_result::done};
        in_parallel(threads_, (rows + rows_per_read - 1) / rows_per_read, [&](unsigned thread, std::size_t job) {
            const auto first = static_cast<std::uint32_t>(job) * rows_per_read;
            if (const stream_result r = read_rows(thread, top, first, std::min(rows_per_read, rows - first));
                r != stream_result::done) {
                failure = r;
            }
        });
        if (failure != stream_result::done) {
            return failure;
        }
        // Rows past the frame repeat the first samples of the last row, so
        // that each of their differences but the first two is 0.
        for (std::uint32_t y = rows; y < tiling_.height; ++y) {
            for (std::uint32_t x = 0; x < width_; ++x) {
                row(y)[x] = row(rows - 1)[x % 2];
            }
        }
        in_parallel(threads_, tiles_.size(), [&](unsigned thread, std::size_t index) {
            const std::span<const std::uint8_t> jpeg = encoders_[thread].encode(tile(index));
            tiles_[index].assign(jpeg.begin(), jpeg.end());
        });
        return stream_result::done;
    }

    const std::vector<std::vector<std::uint8_t>>& tiles() const { return tiles_; }

private:
    sample* row(std::uint32_t y) { return samples_.data() + std::size_t{y} * width_; }

    lossless_jpeg::tile_view tile(std::size_t index) const
    {
        return {samples_.data() + index * tiling_.width, width_, tiling_.width, tiling_.height, frame_.format.bits};
    }

    stream_result read_rows(unsigned thread, std::uint32_t top, std::uint32_t first, std::uint32_t count)
    {
        const std::span<std::uint8_t> bytes(read_[thread].data(), (count - 1) * frame_.stride + row_bytes_);
        if (!frameio::pread_exactly(input_, bytes, frame_.offset + (std::uint64_t{top} + first) * frame_.stride)) {
            return stream_result::read_failed;
        }
        const sample most = rawformat::max_sample(frame_.format);
        for (std::uint32_t y = first; y < first + count; ++y) {
            sample* out = row(y);
            rawformat::unpack_layout_row(frame_.format, bytes.subspan((y - first) * frame_.stride, row_bytes_),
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

    int input_;
    rawformat::frame_layout frame_;
    std::size_t row_bytes_;
    dng_tiling tiling_;
    std::uint32_t width_;  // whole tiles
    std::vector<sample> samples_;
    unsigned threads_;
    std::vector<std::vector<std::uint8_t>> read_;
    std::vector<lossless_jpeg::tile_encoder> encoders_;
    std::vector<std::vector<std::uint8_t>> tiles_;
};

}  // namespace

frameio::expected<std::vector<std::uint32_t>, stream_result> write_dng_tiles(const rawformat::frame_layout& frame,
                                                                              int input, int output,
                                                                              const std::atomic<bool>* stop,
                                                                              unsigned helpers)
{
    tile_band band(frame, input, std::min(helpers + 1, frameio::max_threads));
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t top = 0; top < frame.height; top += dng_tiles(frame).height) {
        if (stop != nullptr && stop->load()) {
            return frameio::unexpected{stream_result::stopped};
        }
        if (const stream_result made = band.make(top); made != stream_result::done) {
            return frameio::unexpected{made};
        }
        for (const std::vector<std::uint8_t>& tile : band.tiles()) {
            if (!frameio::write_all(output, tile)) {
                return frameio::unexpected{stream_result::write_failed};
            }
            lengths.push_back(static_cast<std::uint32_t>(tile.size()));
        }
    }
    return lengths;
}

}  // namespace rawframe
