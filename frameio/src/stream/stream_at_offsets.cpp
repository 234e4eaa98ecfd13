#include "stream_at_offsets.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "frameio/file_io.hpp"
#include "helper_thread.hpp"

namespace frameio {

namespace {

// How a thread's loop ended, ordered so that a failure outranks the stop.
enum class outcome : int { done, stopped, read_failed, write_failed };

template <typename Chunks>
class offset_writers {
public:
    offset_writers(const Chunks& chunks, int output, std::uint64_t start, stream_buffers& buffers,
                   const std::atomic<bool>* stop)
        : chunks_(chunks), output_(output), start_(start), buffers_(buffers), stop_(stop)
    {
    }

    // The loop of thread `which`, in its own buffers and slot.
    void make_and_write(unsigned which)
    {
        thread_buffers& own = buffers_.per_thread[which];
        const std::span<std::uint8_t, chunk_bytes> slot(buffers_.outputs[which]);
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
            if (!chunks_.make(index, own, slot)) {
                return end(which, outcome::read_failed);
            }
            if (!pwrite_all(output_, slot.first(chunks_.output_length(index)), start_ + index * chunk_bytes)) {
                return end(which, outcome::write_failed);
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
        switch (gravest.met) {
        case outcome::done:
            return stream_result::done;
        case outcome::stopped:
            return stream_result::stopped;
        case outcome::read_failed:
            return stream_result::read_failed;
        case outcome::write_failed:
            break;
        }
        return stream_result::write_failed;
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
    stream_buffers& buffers_;
    const std::atomic<bool>* const stop_;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<bool> ended_{false};
    std::array<ending, max_threads> endings_{};
};

// What a helper thread is started with: the stream and which thread it is.
template <typename Chunks>
struct helper_start {
    offset_writers<Chunks>* stream;
    unsigned which;
};

template <typename Chunks>
void* run_helper(void* argument)
{
    const auto* start = static_cast<const helper_start<Chunks>*>(argument);
    start->stream->make_and_write(start->which);
    return nullptr;
}

}  // namespace

template <typename Chunks>
std::optional<stream_result> stream_at_offsets(const Chunks& chunks, int output, stream_buffers& buffers,
                                               const std::atomic<bool>* stop, unsigned helpers)
{
    // Appending ignores the offsets; a pipe has none.
    const off_t start = ::lseek(output, 0, SEEK_CUR);
    const int flags = ::fcntl(output, F_GETFL);
    if (start < 0 || flags < 0 || (flags & O_APPEND) != 0) {
        return std::nullopt;
    }
    offset_writers<Chunks> stream(chunks, output, static_cast<std::uint64_t>(start), buffers, stop);

    // Thread 0 is this one; a helper that cannot be had leaves its chunks to
    // the others.
    std::array<pthread_t, max_threads - 1> threads{};
    std::array<helper_start<Chunks>, max_threads - 1> starts{};
    unsigned started = 0;
    for (; started < std::min<std::size_t>(helpers, threads.size()); ++started) {
        starts[started] = {&stream, started + 1};
        if (!start_helper_thread(threads[started], run_helper<Chunks>, &starts[started])) {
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

template std::optional<stream_result> stream_at_offsets(const frame_chunks&, int, stream_buffers&,
                                                        const std::atomic<bool>*, unsigned);
template std::optional<stream_result> stream_at_offsets(const swap_chunks&, int, stream_buffers&,
                                                        const std::atomic<bool>*, unsigned);

}  // namespace frameio
