/*
 * Chooses how chunks reach the output. stream_out tries the threaded way when helpers are asked
 * for, and turns to stream_serially only if that way reports that it did nothing. Both find a
 * thread's work area and slot through the work_of and slot_of overloads for the buffer type.
 */
#pragma once

// Streams chunks of any kind out: at offsets on a few threads when the
// output and the system allow, else on this thread alone, in order.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"
#include "stream_at_offsets.hpp"

namespace frameio {

template <typename Chunks, typename Buffers>
stream_result stream_serially(const Chunks& chunks, int output, Buffers& buffers, const std::atomic<bool>* stop,
                              const chunk_tap* tap)
{
    // Binds to either kind of work_of: a reference into the buffers, or a returned value whose
    // life it extends to the end of the function.
    auto&& own = work_of(buffers, 0);
    const std::span<std::uint8_t, chunk_bytes> slot = slot_of(buffers, 0);
    for (std::uint64_t index = 0; index < chunks.count(); ++index) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return stream_result::stopped;
        }
        if (const stream_result made = chunks.make(index, own, slot); made != stream_result::done) {
            return made;
        }
        // Writes at the current position, so the chunks must go in index order; this also suits
        // pipes and appending.
        if (!write_all(output, slot.first(chunks.output_length(index)))) {
            return stream_result::write_failed;
        }
        if (!shown(tap, 0, chunks, index, slot)) {
            return stream_result::read_failed;
        }
    }
    return stream_result::done;
}

template <typename Chunks, typename Buffers>
stream_result stream_out(const Chunks& chunks, int output, Buffers& buffers, const std::atomic<bool>* stop,
                         unsigned helpers, const chunk_tap* tap = nullptr)
{
    if (helpers > 0) {
        // A failure or stop is a result too and is returned as it is: chunks may already be
        // written, so starting over serially would be wrong.
        if (const std::optional<stream_result> result =
                stream_at_offsets(chunks, output, buffers, stop, helpers, tap)) {
            return *result;
        }
    }
    return stream_serially(chunks, output, buffers, stop, tap);
}

}  // namespace frameio
