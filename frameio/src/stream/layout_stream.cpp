/*
 * Supplies what a layout conversion runs on: input taken from a descriptor or from memory, one
 * allocation divided among the threads, and the entry point that checks both before streaming. The
 * buffers are sized by layout_chunks::input_bytes, and stream_layout asks it again, so buffers
 * made for other layouts are accepted only if they are large enough.
 */
#include <cerrno>
#include <new>

#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"
#include "layout_chunks.hpp"
#include "stream_out.hpp"

namespace frameio {

namespace {

std::size_t pages_for(std::size_t bytes) { return (bytes + page_bytes - 1) / page_bytes; }

}  // namespace

// From a descriptor the bytes are read into room; from memory the result is a view of the caller's
// bytes, and room gives only the length. Callers must therefore use the returned span, not room.
std::optional<std::span<const std::uint8_t>> stream_input::at(std::uint64_t offset,
                                                              std::span<std::uint8_t> room) const
{
    if (fd_ >= 0) {
        return pread_exactly(fd_, room, offset) ? std::optional(std::span<const std::uint8_t>(room)) : std::nullopt;
    }
    // Subtracting after the first test avoids the wrap that offset plus length could suffer near
    // the top of the range.
    if (offset > bytes_.size() || room.size() > bytes_.size() - offset) {
        return std::nullopt;
    }
    return bytes_.subspan(static_cast<std::size_t>(offset), room.size());
}

// Layouts that do not match, a size out of reach or a failed allocation leave storage_ unset and
// the sizes unassigned; nothing is thrown.
layout_buffers::layout_buffers(const rawformat::frame_layout& from, const rawformat::frame_layout& to)
{
    const std::optional<std::size_t> input = layout_chunks::input_bytes(from, to);
    if (!input) {
        return;
    }
    const std::size_t end_row = *rawformat::row_length(to.format, to.width);
    // Past a size_t's reach only where size_t is narrower than the widest row.
    const std::uint64_t samples_bytes = std::uint64_t{from.width} * sizeof(rawformat::sample);
    const std::uint64_t thread_pages = std::uint64_t{pages_for(*input)} + pages_for(end_row) +
                                       (samples_bytes + page_bytes - 1) / page_bytes;
    const std::uint64_t pages = max_threads * (thread_pages + chunk_bytes / page_bytes);
    // Checked before the cast below, which would otherwise cut the page count short.
    if (pages > SIZE_MAX / page_bytes) {
        return;
    }
    storage_.reset(new (std::nothrow) page[static_cast<std::size_t>(pages)]);
    if (storage_ != nullptr) {
        input_bytes_ = *input;
        end_row_bytes_ = end_row;
        samples_ = from.width;
        thread_pages_ = static_cast<std::size_t>(thread_pages);
    }
}

// The outputs come first, then each thread's input, end row and samples,
// each on pages of its own.
layout_buffers::thread_room layout_buffers::room(unsigned which) const
{
    // Were there 4 threads at most, 16 pages to an output and 10 to a thread's own room, thread 2
    // would start at page 4 * 16 + 2 * 10 = 84.
    std::uint8_t* const own = storage_[max_threads * (chunk_bytes / page_bytes) + which * thread_pages_].bytes;
    std::uint8_t* const end_row = own + pages_for(input_bytes_) * page_bytes;
    auto* const samples = reinterpret_cast<rawformat::sample*>(end_row + pages_for(end_row_bytes_) * page_bytes);
    return {{own, input_bytes_}, {end_row, end_row_bytes_}, {samples, samples_}};
}

std::span<std::uint8_t, chunk_bytes> layout_buffers::output(unsigned which) const
{
    return std::span<std::uint8_t, chunk_bytes>(storage_[which * (chunk_bytes / page_bytes)].bytes, chunk_bytes);
}

stream_result stream_layout(const rawformat::frame_layout& from, const rawformat::frame_layout& to,
                            const stream_input& input, int output, layout_buffers& buffers,
                            const std::atomic<bool>* stop, unsigned helpers, const chunk_tap* tap)
{
    const std::optional<std::size_t> input_bytes = layout_chunks::input_bytes(from, to);
    const layout_buffers::thread_room room = buffers ? buffers.room(0) : layout_buffers::thread_room{};
    // The order matters: input_bytes must hold a value before the row length is dereferenced.
    if (!input_bytes || room.input.size() < *input_bytes || room.samples.size() < from.width ||
        room.end_row.size() < *rawformat::row_length(to.format, to.width)) {
        // No system call has failed here, so errno is set by hand to go with read_failed.
        errno = EINVAL;
        return stream_result::read_failed;
    }
    // Takes the room there is rather than the least needed, so larger buffers allow more rows per
    // read.
    const layout_chunks chunks(from, to, input, room.input.size(), lead_in_page(output));
    if (!preallocate(output, chunks.output_size())) {
        return stream_result::write_failed;
    }
    return stream_out(chunks, output, buffers, stop, helpers, tap);
}

}  // namespace frameio
