#pragma once

// An output cut into jobs, each one job_bytes chunk of it made from its own
// read of the input, so that any thread can do any job on its own. Each kind
// of job derives from this and adds how it makes a chunk:
//
//   bool make(std::uint64_t index, converter_buffers& buffers,
//             std::span<std::uint8_t, job_bytes> output) const;
//
// which reads the input behind job `index` and makes its output in the start
// of `output`, false when the read fails or the input ends early. The stream
// is a template over the kind rather than a virtual call, so that the tools
// need no C++ runtime library.

#include <cstddef>
#include <cstdint>

#include "frameio/frame_stream.hpp"

namespace frameio {

class stream_jobs {
public:
    explicit stream_jobs(std::uint64_t output_size)
        : output_size_(output_size), count_((output_size + job_bytes - 1) / job_bytes)
    {
    }

    std::uint64_t count() const { return count_; }
    std::uint64_t output_size() const { return output_size_; }
    // Bytes of output of job `index`: job_bytes, less for the last one.
    std::size_t output_length(std::uint64_t index) const
    {
        const std::uint64_t rest = output_size_ - index * job_bytes;
        return static_cast<std::size_t>(rest < job_bytes ? rest : job_bytes);
    }

private:
    std::uint64_t output_size_;
    std::uint64_t count_;
};

}  // namespace frameio
