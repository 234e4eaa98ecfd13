/*
 * Gathers the rows a survey wants, either from the chunks of a strip stream as they are made or
 * straight from the frame in a pass of its own. The stream calls the static see, which gets the
 * object back from its context and unpacks wanted rows into the row_survey of the calling thread.
 * hand_over then passes on what the threads gathered, so it must wait until the stream has ended.
 * survey_beforehand does the like on one thread, row by row.
 */
#include "dng/strip_survey.hpp"

#include "rawformat/layout_rows.hpp"

namespace rawframe {

strip_survey::strip_survey(const dng_source& source, const rawformat::frame_layout& rows, frame_survey& survey)
    : frame_(source.frame()), rows_(rows), input_(source.input())
{
    // One part for each index below max_threads, made up front, so that see picks its part by
    // `which` without growing the vector or taking a lock.
    threads_.reserve(frameio::max_threads);
    for (unsigned which = 0; which < frameio::max_threads; ++which) {
        threads_.push_back({row_survey(survey), std::vector<rawformat::sample>(frame_.width),
                            std::vector<std::uint8_t>(*rawformat::row_length(frame_.format, frame_.width))});
    }
}

bool strip_survey::see(void* context, unsigned which, std::uint64_t offset, std::span<const std::uint8_t> chunk)
{
    return static_cast<strip_survey*>(context)->see(which, offset, chunk);
}

bool strip_survey::see(unsigned which, std::uint64_t offset, std::span<const std::uint8_t> chunk)
{
    thread_part& part = threads_[which];
    // Strips' rows are packed: their stride is their length.
    const std::uint64_t row_bytes = rows_.stride;
    const std::uint64_t end = offset + chunk.size();
    // Rounding up finds the first row that begins in the chunk. With rows of 100 bytes, a chunk of
    // 200 bytes at 250 starts at y = 349 / 100 = 3 and takes rows 3 and 4; row 2 began in an
    // earlier chunk and is left to it.
    for (std::uint64_t y = (offset + row_bytes - 1) / row_bytes; y * row_bytes < end; ++y) {
        const std::uint64_t at = y * row_bytes;
        if (!part.survey.wants(static_cast<std::uint32_t>(y))) {
            continue;
        }
        if (at + row_bytes <= end) {
            rawformat::unpack_layout_row(rows_.format, chunk.subspan(static_cast<std::size_t>(at - offset),
                                                                     static_cast<std::size_t>(row_bytes)),
                                         rows_.width, part.samples);
        } else if (const auto row = input_.at(frame_.offset + y * frame_.stride, part.input_row)) {
            // This row comes from the input, so it is unpacked by the frame's format and width,
            // not by those of the strips.
            rawformat::unpack_layout_row(frame_.format, *row, frame_.width, part.samples);
        } else {
            return false;
        }
        part.survey.add(static_cast<std::uint32_t>(y), part.samples);
    }
    return true;
}

void strip_survey::hand_over()
{
    for (thread_part& part : threads_) {
        part.survey.hand_over();
    }
}

frameio::stream_result survey_beforehand(const dng_source& source, frame_survey& survey,
                                         const std::atomic<bool>* stop)
{
    const rawformat::frame_layout& frame = source.frame();
    const frameio::stream_input input = source.input();
    row_survey rows(survey);
    std::vector<std::uint8_t> room(*rawformat::row_length(frame.format, frame.width));
    std::vector<rawformat::sample> samples(frame.width);
    frameio::stream_result result = frameio::stream_result::done;
    for (std::uint32_t y = 0; result == frameio::stream_result::done && y < frame.height; ++y) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            result = frameio::stream_result::stopped;
        } else if (rows.wants(y)) {
            const auto row = input.at(frame.offset + std::uint64_t{y} * frame.stride, room);
            if (row) {
                rawformat::unpack_layout_row(frame.format, *row, frame.width, samples);
                rows.add(y, samples);
            } else {
                result = frameio::stream_result::read_failed;
            }
        }
    }
    // Runs however the loop ended, so rows gathered before a stop or a failed read are handed over
    // too.
    rows.hand_over();
    return result;
}

}  // namespace rawframe
