#pragma once

// Streams a whole frame from one file (or, converting layouts, from its
// bytes in memory) to another through the row converter, or a file's bytes
// through the unit swap: on one thread, or on a few that each make chunks of
// the output and write them at their offsets.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "rawformat/frame_geometry.hpp"
#include "rawformat/frame_layout.hpp"
#include "rawformat/packed_rows.hpp"

namespace frameio {

// The output is cut into chunks of this many bytes, each written whole from a
// page-aligned buffer at a page-aligned file offset, where the kernel copies
// fastest (the first chunk cut short where the output starts inside a page).
// A chunk's rows seldom fit it evenly: the rows at its ends are converted
// whole and only their part inside the chunk is kept.
inline constexpr std::size_t chunk_bytes = 128 * 1024;
inline constexpr std::size_t page_bytes = 4096;
inline constexpr std::size_t row_room = 16 * 1024;
static_assert(row_room >= rawformat::packed12_length(rawformat::max_row_samples));
// The input behind a chunk: 6/5 of its output, a row begun before it and one
// ended after it, and the lead from the page boundary it is read from.
inline constexpr std::size_t chunk_input_bytes = page_bytes + chunk_bytes / 5 * 6 + 2 * row_room;

// Threads that make and write one stream's chunks, the calling one included:
// with each write from a page boundary, reading and converting a chunk takes
// longer than the file system takes to write one, so that a fourth thread
// still gains on many CPUs; more gain nothing, the file system taking one
// write into a file at a time.
inline constexpr unsigned max_threads = 4;

// What one thread works in, whichever kind of chunk it makes.
struct thread_buffers {
    alignas(page_bytes) std::array<std::uint8_t, chunk_input_bytes> input;
    alignas(64) std::array<std::uint8_t, row_room> end_row;  // a row only partly inside the chunk
    alignas(64) std::array<rawformat::sample, rawformat::max_row_samples> samples;
};

// All the working storage of one stream, fixed whatever the frame:
// thread i works in per_thread[i] and outputs[i].
struct stream_buffers {
    std::array<thread_buffers, max_threads> per_thread;
    alignas(page_bytes) std::array<std::array<std::uint8_t, chunk_bytes>, max_threads> outputs;
};

enum class stream_result { done, read_failed, write_failed, stopped, sample_too_large };

// Shown each chunk of a stream's output once it is made and written, on the
// thread that made it: `which`, below max_threads, tells the threads apart,
// so that each can keep what it learns apart from the others' without locks. `offset` is the chunk's from the start of the stream's
// output. When `see` returns false the stream fails as a read would.
struct chunk_tap {
    bool (*see)(void* context, unsigned which, std::uint64_t offset, std::span<const std::uint8_t> chunk);
    void* context;
};

// What a layout stream reads its frame from: a file, at offsets wherever its
// descriptor stands, or the bytes a file would hold, in memory, read where
// they lie with no copy.
class stream_input {
public:
    // A descriptor, as a stream mostly reads from.
    stream_input(int fd) : fd_(fd) {}
    explicit stream_input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The room.size() bytes at `offset`: read into `room` from a file, or
    // where they lie in memory; none when the read fails or they are not all
    // there.
    std::optional<std::span<const std::uint8_t>> at(std::uint64_t offset, std::span<std::uint8_t> room) const;

private:
    int fd_ = -1;
    std::span<const std::uint8_t> bytes_;
};

// "read error", "write error", "interrupted" or "a sample does not fit the
// output", for messages; "" for done.
const char* describe(stream_result result);

// How many threads one frame should get beside the calling one when
// `frames_at_once` frames are streamed side by side: the CPUs this process
// may run on, shared out, at most `most_threads` in all, max_threads for a
// stream. None means the serial path: with one CPU per frame the frames
// already overlap.
unsigned helpers_for(unsigned frames_at_once, unsigned most_threads = max_threads);

// Reads every row of the frame from `input`, converts it and writes it to
// `output`. With `helpers`, this thread and that many more each take the
// next chunk not taken, convert it and write it at its file offset, never
// waiting for each other; without, or when the output appends or has no
// offsets (a pipe), or no thread could be started, this thread does every
// chunk in turn. The input is read at file offsets, wherever its descriptor
// stands; the output is written from where its descriptor stands, which is
// left after the frame, and preallocated first where its file system
// allows. Both descriptors are left open, every thread ended. The first
// failure stops the stream; after a failed write, errno says why. When
// `stop` is given and becomes true, stops after the chunks under way.
stream_result stream_frame(const rawformat::frame_geometry& geometry, int input, int output,
                           stream_buffers& buffers, const std::atomic<bool>* stop = nullptr,
                           unsigned helpers = helpers_for(1));

// Copies the first `size` bytes of `input`, an even number, to `output` with
// the two bytes of each 16-bit unit swapped, as stream_frame streams a frame
// but with this swap in place of the row conversion, and nothing
// preallocated; each chunk shown to `tap` when given.
stream_result stream_swapped(std::uint64_t size, int input, int output, stream_buffers& buffers,
                             const std::atomic<bool>* stop = nullptr, unsigned helpers = helpers_for(1),
                             const chunk_tap* tap = nullptr);

// The working storage of streams from frames of one layout to another, for
// each thread: the input behind a chunk, a row only partly inside a chunk,
// and a row's samples; and each thread's chunk of output. Sized once for the
// two layouts' rows, not for their heights, so that memory does not grow
// with the frame, nor with the padding of the rows.
class layout_buffers {
public:
    // Room for streams between frames with the rows of `from` and `to` (their
    // formats, width and strides); none when they have no rows (see
    // rawformat::file_size) or the memory could not be had.
    layout_buffers(const rawformat::frame_layout& from, const rawformat::frame_layout& to);
    // False when there is no room.
    explicit operator bool() const { return storage_ != nullptr; }

    // What thread `which`, below max_threads, works in.
    struct thread_room {
        std::span<std::uint8_t> input;  // page-aligned
        std::span<std::uint8_t> end_row;
        std::span<rawformat::sample> samples;
    };
    thread_room room(unsigned which) const;
    // Where thread `which` makes its chunks, page-aligned.
    std::span<std::uint8_t, chunk_bytes> output(unsigned which) const;

private:
    struct alignas(page_bytes) page {
        std::uint8_t bytes[page_bytes];
    };
    std::unique_ptr<page[]> storage_;
    std::size_t input_bytes_ = 0;
    std::size_t end_row_bytes_ = 0;
    std::size_t samples_ = 0;
    std::size_t thread_pages_ = 0;
};

// Reads every row of the frame laid out as `from` in `input`, a file or its
// bytes in memory (its header and padding skipped), converts it to `to`'s
// format (fewer bits drop the low ones, more shift them left) and writes it
// to `output` as `to` lays rows out, padding as zeros; `to` has the same
// width and height and no offset.
// As stream_frame does: with `helpers`, this thread and that many more each
// make the next chunk not taken and write it at its offset; the output is
// written from where its descriptor stands and preallocated first; the first
// failure stops the stream, and after a failed write errno says why. A u16
// sample above its bits fails the stream with sample_too_large. When `stop`
// becomes true, stops after the chunks under way. Layouts that are not two
// such frames, or buffers without room for their rows, fail as a read with
// errno EINVAL, before anything is done. Each chunk is shown to `tap` when
// given.
stream_result stream_layout(const rawformat::frame_layout& from, const rawformat::frame_layout& to,
                            const stream_input& input, int output, layout_buffers& buffers,
                            const std::atomic<bool>* stop = nullptr, unsigned helpers = helpers_for(1),
                            const chunk_tap* tap = nullptr);

}  // namespace frameio
