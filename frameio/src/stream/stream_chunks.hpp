#pragma once

// An output cut into chunks of chunk_bytes, each made from its own read of
// the input, so that any thread can make any chunk on its own. Each kind of
// chunk derives from this and adds how it makes one:
//
//   stream_result make(std::uint64_t index, WORK work,
//                      std::span<std::uint8_t, chunk_bytes> output) const;
//
// which reads the input behind chunk `index` and makes its output in the start
// of `output`, working in `work`, what work_of(buffers, thread) gives for its
// kind of buffers (slot_of(buffers, thread) being `output`): done, or
// read_failed when the read fails or the input ends early, or another
// failure of its own. The stream is a template over the kind rather than a
// virtual call, so that the tools need no C++ runtime library.

#include <cstddef>
#include <cstdint>
#include <span>

#include "frameio/frame_stream.hpp"

namespace frameio {

class stream_chunks {
public:
    explicit stream_chunks(std::uint64_t output_size)
        : output_size_(output_size), count_((output_size + chunk_bytes - 1) / chunk_bytes)
    {
    }

    std::uint64_t count() const { return count_; }
    std::uint64_t output_size() const { return output_size_; }
    // Bytes of output of chunk `index`: chunk_bytes, less for the last one.
    std::size_t output_length(std::uint64_t index) const
    {
        const std::uint64_t rest = output_size_ - index * chunk_bytes;
        return static_cast<std::size_t>(rest < chunk_bytes ? rest : chunk_bytes);
    }

private:
    std::uint64_t output_size_;
    std::uint64_t count_;
};

// Where thread `which` of a stream in stream_buffers works and makes chunks.
inline thread_buffers& work_of(stream_buffers& buffers, unsigned which) { return buffers.per_thread[which]; }
inline std::span<std::uint8_t, chunk_bytes> slot_of(stream_buffers& buffers, unsigned which)
{
    return buffers.outputs[which];
}

}  // namespace frameio
