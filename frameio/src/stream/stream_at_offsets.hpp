#pragma once

// Makes the chunks on this thread and up to `helpers` more, each taking the
// next chunk not taken, making it in a slot of its own and writing it at
// its file offset. None ever waits for another: a wake-up of a sleeping
// thread costs more than making a chunk here, and handing chunks to an
// ordered writer costs so much that on two CPUs it loses even to one thread
// alone. The output never crosses between cores' caches. A failure or the
// stop ends every thread after its chunk under way, and all are joined
// before it returns; the descriptor is left after the frame when it is done.
// Nothing when the output cannot be written at offsets or not one helper
// could be started: nothing was done.
//
// A template over the kind of chunk and of buffers, defined here so that
// each kind is built where it is streamed and a tool links only the kinds
// it streams.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>

#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"
#include "helper_thread.hpp"

namespace frameio {

// Shows chunk `index`, made in `slot` by thread `which`, to `tap` if any.
template <typename Chunks>
bool shown(const chunk_tap* tap, unsigned which, const Chunks& chunks, std::uint64_t index,
           std::span<const std::uint8_t, chunk_bytes> slot)
{
    return tap == nullptr ||
           tap->see(tap->context, which, chunks.begin(index), slot.first(chunks.output_length(index)));
}

namespace offset_writing {

// How a thread's loop ended, ordered so that a failure outranks the stop and
// a failed write, whose errno is told, outranks the rest.
enum class outcome : int { done, stopped, sample_too_large, read_failed, write_failed };

inline outcome outcome_of(stream_result failure)
{
    switch (failure) {
    case stream_result::done:
        return outcome::done;
    case stream_result::stopped:
        return outcome::stopped;
    case stream_result::sample_too_large:
        return outcome::sample_too_large;
    case stream_result::read_failed:
        return outcome::read_failed;
    case stream_result::write_failed:
        break;
    }
    return outcome::write_failed;
}

inline stream_result result_of(outcome met)
{
    switch (met) {
    case outcome::done:
        return stream_result::done;
    case outcome::stopped:
        return stream_result::stopped;
    case outcome::sample_too_large:
        return stream_result::sample_too_large;
    case outcome::read_failed:
        return stream_result::read_failed;
    case outcome::write_failed:
        break;
    }
    return stream_result::write_failed;
}

template <typename Chunks, typename Buffers>
class offset_writers {
public:
    offset_writers(const Chunks& chunks, int output, std::uint64_t start, Buffers& buffers,
                   const std::atomic<bool>* stop, const chunk_tap* tap)
        : chunks_(chunks), output_(output), start_(start), buffers_(buffers), stop_(stop), tap_(tap)
    {
    }

    // The loop of thread `which`, in its own buffers and slot.
    void make_and_write(unsigned which)
    {
        auto&& own = work_of(buffers_, which);
        const std::span<std::uint8_t, chunk_bytes> slot = slot_of(buffers_, which);
        for (;;) {
            if (ended_.load(std::memory_order_relaxed)) {
                return;
            }
            if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
                return end(which, outcome::stopped);
            }
            const std::uint64_t index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= chunks_.count()) {
                return;
            }
            if (const stream_result made = chunks_.make(index, own, slot); made != stream_result::done) {
                return end(which, outcome_of(made));
            }
            if (!pwrite_all(output_, slot.first(chunks_.output_length(index)), start_ + chunks_.begin(index))) {
                return end(which, outcome::write_failed);
            }
            // After the write, so that the file system's writes, one at a
            // time, wait on no tap.
            if (!shown(tap_, which, chunks_, index, slot)) {
                return end(which, outcome::read_failed);
            }
        }
    }

    // Once every thread is joined: the gravest outcome any thread met, with
    // errno as that thread's failing call left it, as on the serial path.
    stream_result result() const
    {
        const ending gravest =
            *std::max_element(endings_.begin(), endings_.end(), [](const ending& a, const ending& b) {
                return a.met < b.met;
            });
        errno = gravest.error;
        return result_of(gravest.met);
    }

private:
    struct ending {
        outcome met = outcome::done;
        int error = 0;
    };

    // Each thread notes its own end, read once all are joined, and tells the
    // others to end too.
    void end(unsigned which, outcome met)
    {
        endings_[which] = {met, errno};
        ended_.store(true, std::memory_order_relaxed);
    }

    const Chunks& chunks_;
    const int output_;
    const std::uint64_t start_;
    Buffers& buffers_;
    const std::atomic<bool>* const stop_;
    const chunk_tap* const tap_;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<bool> ended_{false};
    std::array<ending, max_threads> endings_{};
};

// What a helper thread is started with: the stream and which thread it is.
template <typename Writers>
struct helper_start {
    Writers* stream;
    unsigned which;
};

template <typename Writers>
void* run_helper(void* argument)
{
    const auto* start = static_cast<const helper_start<Writers>*>(argument);
    start->stream->make_and_write(start->which);
    return nullptr;
}

}  // namespace offset_writing

template <typename Chunks, typename Buffers>
std::optional<stream_result> stream_at_offsets(const Chunks& chunks, int output, Buffers& buffers,
                                               const std::atomic<bool>* stop, unsigned helpers,
                                               const chunk_tap* tap)
{
    using writers = offset_writing::offset_writers<Chunks, Buffers>;
    // Appending ignores the offsets; a pipe has none.
    const off_t start = ::lseek(output, 0, SEEK_CUR);
    const int flags = ::fcntl(output, F_GETFL);
    if (start < 0 || flags < 0 || (flags & O_APPEND) != 0) {
        return std::nullopt;
    }
    writers stream(chunks, output, static_cast<std::uint64_t>(start), buffers, stop, tap);

    // Thread 0 is this one; a helper that cannot be had leaves its chunks to
    // the others. A helper with no chunk of its own to take would cost its
    // start and its join for nothing: a stream of many small frames starts
    // none.
    std::array<pthread_t, max_threads - 1> threads{};
    std::array<offset_writing::helper_start<writers>, max_threads - 1> starts{};
    const std::uint64_t chunks_for_helpers = chunks.count() > 0 ? chunks.count() - 1 : 0;
    const auto wanted = static_cast<unsigned>(std::min<std::uint64_t>({helpers, threads.size(), chunks_for_helpers}));
    unsigned started = 0;
    for (; started < wanted; ++started) {
        starts[started] = {&stream, started + 1};
        if (!start_helper_thread(threads[started], offset_writing::run_helper<writers>, &starts[started])) {
            break;
        }
    }
    if (started == 0) {
        return std::nullopt;
    }
    stream.make_and_write(0);
    for (unsigned i = 0; i < started; ++i) {
        pthread_join(threads[i], nullptr);
    }

    const stream_result result = stream.result();
    if (result == stream_result::done &&
        ::lseek(output, static_cast<off_t>(chunks.output_size()), SEEK_CUR) < 0) {
        return stream_result::write_failed;
    }
    return result;
}

}  // namespace frameio
