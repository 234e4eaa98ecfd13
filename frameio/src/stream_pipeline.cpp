#include "stream_pipeline.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "frameio/file_io.hpp"
#include "helper_thread.hpp"

namespace frameio {

namespace {

// POSIX threads rather than std::thread: the tools stay free of the C++
// runtime library, which would cost every start a millisecond.
class locked {
public:
    explicit locked(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~locked() { pthread_mutex_unlock(&mutex_); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;

private:
    pthread_mutex_t& mutex_;
};

constexpr std::uint64_t no_job = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t write_run = ring_slots / 2;

// Job i is converted into slot i % ring_slots once the writer has written
// job i - ring_slots from it. The fields from mutex_ on are guarded by it.
template <typename Jobs>
class pipeline {
public:
    pipeline(const Jobs& jobs, int output, stream_buffers& buffers, const std::atomic<bool>* stop)
        : jobs_(jobs), output_(output), buffers_(buffers), stop_(stop)
    {
        converted_.fill(no_job);
    }
    ~pipeline()
    {
        pthread_cond_destroy(&slot_written_);
        pthread_cond_destroy(&job_converted_);
        pthread_mutex_destroy(&mutex_);
    }
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    // The loop of converter thread `which`.
    void convert_jobs(unsigned which)
    {
        converter_buffers& own = buffers_.converters[which];
        for (;;) {
            std::uint64_t index = 0;
            {
                const locked hold(mutex_);
                while (!ended_ && next_ < jobs_.count() && next_ >= written_ + ring_slots) {
                    pthread_cond_wait(&slot_written_, &mutex_);
                }
                if (ended_ || next_ == jobs_.count()) {
                    return;
                }
                index = next_++;
            }
            if (stopped()) {
                return end(stream_result::stopped);
            }
            if (!jobs_.make(index, own, buffers_.outputs[index % ring_slots])) {
                return end(stream_result::read_failed);
            }
            bool wake_writer = false;
            {
                const locked hold(mutex_);
                converted_[index % ring_slots] = index;
                wake_writer = writer_awaits_ > 0 && converted_until(writer_awaits_);
            }
            if (wake_writer) {
                pthread_cond_signal(&job_converted_);
            }
        }
    }

    // The writer's loop, on the calling thread.
    stream_result write_jobs()
    {
        for (std::uint64_t index = 0; index < jobs_.count(); ++index) {
            {
                const locked hold(mutex_);
                if (!converted_until(index + 1)) {
                    // Each wake-up costs far more than a write under
                    // virtualisation: sleep until a run of jobs is ready.
                    writer_awaits_ = std::min(index + write_run, jobs_.count());
                    while (!ended_ && !converted_until(writer_awaits_)) {
                        pthread_cond_wait(&job_converted_, &mutex_);
                    }
                    writer_awaits_ = 0;
                }
                if (ended_) {
                    break;
                }
            }
            if (stopped()) {
                end(stream_result::stopped);
                break;
            }
            const auto& slot = buffers_.outputs[index % ring_slots];
            if (!write_all(output_, std::span(slot).first(jobs_.output_length(index)))) {
                end(stream_result::write_failed);
                break;
            }
            {
                const locked hold(mutex_);
                written_ = index + 1;
            }
            // Any one converter waiting can take the job for the slot freed.
            pthread_cond_signal(&slot_written_);
        }
        // Converters still waiting for a slot see the end and return.
        end(stream_result::done);
        const locked hold(mutex_);
        return *ended_;
    }

    // Ends the stream with `result` unless it has ended already, and wakes
    // every thread that waits so that it sees the end.
    void end(stream_result result)
    {
        const locked hold(mutex_);
        if (!ended_) {
            ended_ = result;
        }
        pthread_cond_broadcast(&slot_written_);
        pthread_cond_broadcast(&job_converted_);
    }

private:
    // Whether every job from the first not written up to `end` is converted.
    bool converted_until(std::uint64_t end) const
    {
        for (std::uint64_t index = written_; index < end; ++index) {
            if (converted_[index % ring_slots] != index) {
                return false;
            }
        }
        return true;
    }

    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    const Jobs& jobs_;
    const int output_;
    stream_buffers& buffers_;
    const std::atomic<bool>* const stop_;

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t job_converted_ = PTHREAD_COND_INITIALIZER;  // the writer waits on it
    pthread_cond_t slot_written_ = PTHREAD_COND_INITIALIZER;   // converters wait on it
    std::uint64_t next_ = 0;     // the next job to take
    std::uint64_t written_ = 0;  // jobs written, all before any not written
    std::array<std::uint64_t, ring_slots> converted_;  // the job each slot holds, converted
    std::uint64_t writer_awaits_ = 0;  // while the writer sleeps, the job ending the run it waits for
    std::optional<stream_result> ended_;
};

template <typename Jobs>
struct converter_start {
    pipeline<Jobs>* stream;
    unsigned which;
};

template <typename Jobs>
void* run_converter(void* argument)
{
    const converter_start<Jobs>& start = *static_cast<converter_start<Jobs>*>(argument);
    start.stream->convert_jobs(start.which);
    return nullptr;
}

}  // namespace

template <typename Jobs>
std::optional<stream_result> stream_pipelined(const Jobs& jobs, int output, stream_buffers& buffers,
                                              const std::atomic<bool>* stop, unsigned converters)
{
    pipeline<Jobs> stream(jobs, output, buffers, stop);
    std::array<converter_start<Jobs>, max_converters> starts{};
    std::array<pthread_t, max_converters> threads{};
    unsigned started = 0;

    for (; started < converters && started < max_converters; ++started) {
        starts[started] = {&stream, started};
        if (!start_helper_thread(threads[started], run_converter<Jobs>, &starts[started], placement::anywhere)) {
            break;  // fewer threads, or none, when the system has no more to give
        }
    }
    if (started == 0) {
        return std::nullopt;
    }

    const stream_result result = stream.write_jobs();
    for (unsigned t = 0; t < started; ++t) {
        pthread_join(threads[t], nullptr);
    }
    return result;
}

template std::optional<stream_result> stream_pipelined(const frame_jobs&, int, stream_buffers&,
                                                       const std::atomic<bool>*, unsigned);
template std::optional<stream_result> stream_pipelined(const swap_jobs&, int, stream_buffers&,
                                                       const std::atomic<bool>*, unsigned);

}  // namespace frameio
