#pragma once

// The DNG's strips surveyed as the stream makes their chunks, on the thread
// that made each, into a row_survey of that thread's own: each chunk's rows that
// begin in it and that the survey wants, the last of them read whole from
// the frame when it runs into the next chunk, as that is being made
// elsewhere.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawframe/dng/dng_source.hpp"
#include "rawframe/dng/row_survey.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

class strip_survey {
public:
    // Strips of `rows` made from the frame `source` holds, surveyed into
    // `survey`.
    strip_survey(const dng_source& source, const rawformat::frame_layout& rows, frame_survey& survey);

    // For the stream; this must outlive it.
    frameio::chunk_tap tap() { return {see, this}; }

    // Once the stream has ended: every row it saw handed over to the survey.
    void hand_over();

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
    frameio::stream_input input_;
    std::vector<thread_part> threads_;
};

// Surveys the rows `survey` wants straight from the frame `source` holds,
// before any is written, for an output that cannot be written again where
// what the frame tells goes. Stops, between rows, when `stop` becomes true.
frameio::stream_result survey_beforehand(const dng_source& source, frame_survey& survey,
                                         const std::atomic<bool>* stop);

}  // namespace rawframe
