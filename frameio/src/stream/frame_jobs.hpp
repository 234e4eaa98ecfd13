#pragma once

// A frame's conversion cut into jobs: each converts the rows behind one
// chunk of the output.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/frame_geometry.hpp"
#include "rawformat/row_converters.hpp"
#include "stream_jobs.hpp"

namespace frameio {

class frame_jobs final : public stream_jobs {
public:
    frame_jobs(const rawformat::frame_geometry& geometry, int input);

    bool make(std::uint64_t index, converter_buffers& buffers,
              std::span<std::uint8_t, job_bytes> output) const;

private:
    rawformat::frame_geometry geometry_;
    int input_;
    rawformat::row_converter convert_row_;
    std::size_t in_row_;
    std::size_t out_row_;
};

}  // namespace frameio
