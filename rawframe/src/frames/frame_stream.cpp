/*
 * Works out how many frames of one layout lie one after another in a file, and where each begins.
 * resolve_stream measures the file against the layout and the user's choice, and the frame_stream
 * it returns is what frame_at needs to place a frame by its number. The header, as long as the
 * first frame's offset, comes once, before the first frame.
 */
#include "rawframe/frames/frame_stream.hpp"

#include "rawframe/frames/frame_description.hpp"

namespace rawframe {

std::string frames_of(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " frame" : " frames"); }

rawformat::frame_layout frame_at(const frame_stream& stream, std::uint64_t number)
{
    // Numbers count from 1: with an offset of 16 and frames of 1000 bytes, frame 3 begins at 16 +
    // 2 * 1000 = 2016.
    rawformat::frame_layout frame = stream.first;
    // Within the file: resolve_stream has seen every frame's bytes there.
    frame.offset += (number - 1) * stream.frame_bytes;
    return frame;
}

outcome<frame_stream> resolve_stream(const stream_description& description, std::uint64_t file_bytes)
{
    const rawformat::frame_layout& frame = description.frame;
    const stream_choice& choice = description.choice;
    // describe_frame has made sure that one frame's size exists.
    const std::uint64_t one_frame = *rawformat::file_size(frame);
    // The size of one frame includes the header, which the later frames do not repeat.
    const std::uint64_t frame_bytes = one_frame - frame.offset;
    const std::string name =
        std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " + format_name(frame.format);
    // Must come before the subtractions below, which are unsigned and would wrap for a file
    // shorter than its header. After it, at least one whole frame is there.
    if (file_bytes < one_frame) {
        return fail(invalid("size does not match " + name + " (expected " + std::to_string(one_frame) +
                            " bytes, the file has " + std::to_string(file_bytes) + ")"));
    }
    // With a header of 16 and frames of 1000, a file of 3516 bytes holds 3 whole frames and 500
    // bytes more. That fails below unless the number of frames is given; for 2 frames, 3516 - 16 -
    // 2000 = 1500 bytes are ignored.
    const std::uint64_t whole = (file_bytes - frame.offset) / frame_bytes;
    const std::uint64_t more = (file_bytes - frame.offset) % frame_bytes;
    const std::string holds = "the file holds " + (whole == 1 ? std::string("1 whole frame") : std::to_string(whole) +
                                                                                                   " whole frames");
    if (choice.frames && *choice.frames > whole) {
        return fail(invalid_about(choice.frames_name,
                                  holds + " of " + name + " (" + std::to_string(frame_bytes) + " bytes each)"));
    }
    if (!choice.frames && more != 0) {
        return fail(invalid("size does not match whole " + name + " frames of " + std::to_string(frame_bytes) +
                            " bytes after " + std::to_string(frame.offset) + " bytes of header: " + holds + " and " +
                            std::to_string(more) + " bytes more"));
    }
    const std::uint64_t frames = choice.frames.value_or(whole);
    // Both ends are included, so without a choice the whole stream is selected.
    const frame_range selected = choice.selected.value_or(frame_range{1, frames});
    if (selected.last > frames) {
        return fail(invalid_about(choice.selected_name, "past the end of a stream of " + frames_of(frames)));
    }
    const bool chosen = choice.frames.has_value() || choice.selected.has_value();
    return frame_stream{frame, frame_bytes, frames, file_bytes - frame.offset - frames * frame_bytes, selected,
                        chosen};
}

std::string ignored_bytes(const frame_stream& stream, const stream_choice& choice)
{
    // Bytes are left over only if the number of frames was given, as resolve_stream otherwise
    // refuses a remainder; so the name of that setting can open the warning.
    if (stream.ignored == 0) {
        return "";
    }
    return "warning: " + choice.frames_name + " takes " + frames_of(stream.frames) + "; the " +
           std::to_string(stream.ignored) + " bytes after " + (stream.frames == 1 ? "it" : "them") + " are ignored";
}

}  // namespace rawframe
