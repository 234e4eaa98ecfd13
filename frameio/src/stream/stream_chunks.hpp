#pragma once

// An output cut into chunks of chunk_bytes, each made from its own read of
// the input, so that any thread can make any chunk on its own. An output
// that begins `lead` bytes past a page of its file has a first chunk that
// much shorter, so that every other chunk is written from a page boundary:
// a write that begins or ends inside a page finds that page half made by
// another write, or leaves it so, and costs the file system more.
// Each kind of chunk derives from this and adds how it makes one:
//
//   stream_result make(std::uint64_t index, WORK work,
//                      std::span<std::uint8_t, chunk_bytes> output) const;
//
// which reads the input behind chunk `index`, from output byte begin(index),
// and makes its output in the start of `output`, working in `work`, what
// work_of(buffers, thread) gives for its kind of buffers (slot_of(buffers,
// thread) being `output`): done, or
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
    // `lead` below chunk_bytes.
    stream_chunks(std::uint64_t output_size, std::size_t lead)
        : output_size_(output_size), lead_(output_size == 0 ? 0 : lead),
          count_((output_size + lead_ + chunk_bytes - 1) / chunk_bytes)
    {
    }

    std::uint64_t count() const { return count_; }
    std::uint64_t output_size() const { return output_size_; }
    // The output offset chunk `index` begins at.
    std::uint64_t begin(std::uint64_t index) const { return index == 0 ? 0 : index * chunk_bytes - lead_; }
    // Bytes of output of chunk `index`: chunk_bytes, less for the first and
    // the last one.
    std::size_t output_length(std::uint64_t index) const
    {
        const std::uint64_t end = (index + 1) * chunk_bytes - lead_;
        return static_cast<std::size_t>((end < output_size_ ? end : output_size_) - begin(index));
    }

private:
    std::uint64_t output_size_;
    std::uint64_t lead_;
    std::uint64_t count_;
};

// How far past a page boundary of its file `output` stands: 0 for an output
// without offsets.
std::size_t lead_in_page(int output);

// Where thread `which` of a stream in stream_buffers works and makes chunks.
inline thread_buffers& work_of(stream_buffers& buffers, unsigned which) { return buffers.per_thread[which]; }
inline std::span<std::uint8_t, chunk_bytes> slot_of(stream_buffers& buffers, unsigned which)
{
    return buffers.outputs[which];
}

}  // namespace frameio
