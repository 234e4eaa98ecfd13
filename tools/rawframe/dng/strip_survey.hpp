#pragma once

// The DNG's strips surveyed as the stream makes their chunks, on the thread
// that made each, into a survey of that thread's own: each chunk's rows that
// begin in it, the last of them read whole from the frame when it runs into
// the next chunk, as that is being made elsewhere.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dng/row_survey.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

class strip_survey {
public:
    // Strips of `rows` made from the frame laid out as `frame` in `input`;
    // every thread's survey starts as `fresh`, which has seen no rows.
    strip_survey(const rawformat::frame_layout& frame, const rawformat::frame_layout& rows, int input,
                 const row_survey& fresh);

    // For the stream; this must outlive it.
    frameio::chunk_tap tap() { return {see, this}; }

    // Every thread's survey in one, once the stream has ended.
    row_survey merged() const;

private:
    static bool see(void* context, unsigned which, std::uint64_t offset, std::span<const std::uint8_t> chunk);
    bool see(unsigned which, std::uint64_t offset, std::span<const std::uint8_t> chunk);

    struct thread_part {
        row_survey survey;
        std::vector<rawformat::sample> samples;
        std::vector<std::uint8_t> input_row;  // the row running into the next chunk
    };

    rawformat::frame_layout frame_;
    rawformat::frame_layout rows_;
    int input_;
    std::vector<thread_part> threads_;
};

}  // namespace rawframe
