#pragma once

// A frame cut into jobs, each the conversion of one job_bytes chunk of the
// output, so that any thread can do any job on its own.

#include <cstddef>
#include <cstdint>
#include <span>

#include "frameio/frame_stream.hpp"
#include "rawformat/frame_geometry.hpp"
#include "rawformat/row_converters.hpp"

namespace frameio {

class frame_jobs {
public:
    frame_jobs(const rawformat::frame_geometry& geometry, int input);

    std::uint64_t count() const { return count_; }
    std::uint64_t output_size() const { return output_size_; }
    // Bytes of output of job `index`: job_bytes, less for the last one.
    std::size_t output_length(std::uint64_t index) const;

    // Reads the rows behind job `index` and converts them into the start of
    // `output`. False when the read fails or the input ends early.
    bool convert(std::uint64_t index, converter_buffers& buffers,
                 std::span<std::uint8_t, job_bytes> output) const;

private:
    rawformat::frame_geometry geometry_;
    int input_;
    rawformat::row_converter convert_row_;
    std::size_t in_row_;
    std::size_t out_row_;
    std::uint64_t output_size_;
    std::uint64_t count_;
};

}  // namespace frameio
