#pragma once

// An output cut into chunks of chunk_bytes, each made from its own read of
// the input, so that any thread can make any chunk on its own. Each kind of
// chunk derives from this and adds how it makes one:
//
//   bool make(std::uint64_t index, thread_buffers& buffers,
//             std::span<std::uint8_t, chunk_bytes> output) const;
//
// which reads the input behind chunk `index` and makes its output in the start
// of `output`, false when the read fails or the input ends early. The stream
// is a template over the kind rather than a virtual call, so that the tools
// need no C++ runtime library.

#include <cstddef>
#include <cstdint>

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

}  // namespace frameio
