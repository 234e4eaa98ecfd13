/*
 * Chooses the format, layout and file extension of a converted frame, then streams one frame or
 * several into an open output. converted_layout checks what is asked for and gives the layout that
 * write_converted needs, while converted_extension works from the path alone, before the frame is
 * opened. write_converted sends a single frame through stream_converted, which has a faster way
 * for the known frames, and several through write_frames. Failures of the stream come back as
 * outcomes, but lack of memory for the layout buffers is thrown.
 */
#include "rawframe/outputs/converted_frames.hpp"

#include <sys/stat.h>

#include <memory>
#include <new>

#include "rawframe/frames/frame_description.hpp"

namespace rawframe {

namespace {

std::string extension_of(rawformat::pixel_format format) { return format == crw_format ? ".crw" : ".raw"; }

// Streams the frame through the converter of the known frames when it is
// one of them and the output is their 10-bit frame, as fast as ever.
frameio::stream_result stream_converted(const rawformat::frame_layout& from, const rawformat::frame_layout& to,
                                        int input, int output, const std::atomic<bool>& stop, unsigned helpers)
{
    const std::optional<rawformat::frame_kind> known = known_kind(from);
    // known_kind compares offset and stride too, so a frame behind a header takes the general way
    // below, even with the right size and depth. stream_frame is given the geometry alone, and
    // `to` counts here only through its format.
    if (known && known->bits == 12 && to.format == crw_format) {
        // The buffers are left uninitialised, which saves clearing memory that the stream fills
        // itself.
        const auto buffers = std::make_unique_for_overwrite<frameio::stream_buffers>();
        return frameio::stream_frame(known->geometry, input, output, *buffers, &stop, helpers);
    }
    frameio::layout_buffers buffers(from, to);
    if (!buffers) {
        throw std::bad_alloc();
    }
    return frameio::stream_layout(from, to, input, output, buffers, &stop, helpers);
}

}  // namespace

outcome<rawformat::pixel_format> output_format(const output_choice& choice, unsigned input_bits)
{
    // Without a number of bits the input's depth is kept. That can fail for a layout without such
    // samples, for example 16-bit input to one that stops at 14, and so the message tells how to
    // name the bits.
    const unsigned bits = choice.bits.value_or(input_bits);
    if (!rawformat::layout_has_bits(choice.packing, bits)) {
        const std::string name(rawformat::layout_name(choice.packing));
        return fail(invalid(name + " has no " + std::to_string(bits) + "-bit samples; --to " + name +
                            ":BITS gives it " + bits_of(choice.packing) + " bits"));
    }
    return rawformat::pixel_format{choice.packing, bits};
}

outcome<rawformat::frame_layout> output_layout(const rawformat::frame_layout& input, rawformat::pixel_format format)
{
    // Rows of the output are packed, so a width that was fine in the input's format may not fill
    // whole groups in this one.
    const auto packed = rawformat::packed_layout(format, input.width, input.height);
    if (!packed) {
        return fail(invalid(not_whole_groups(format, input.width)));
    }
    return *packed;
}

outcome<rawformat::frame_layout> converted_layout(const rawformat::frame_layout& from,
                                                  const std::optional<output_choice>& to)
{
    // With no format named, only 12-bit input has a default, crw_format. Once a format is named,
    // the input's depth is not restricted here.
    if (!to && from.format.bits != 12) {
        return fail(invalid(from.format.bits == 10 ? std::string("already a 10-bit frame, nothing to convert")
                                                   : "a " + std::to_string(from.format.bits) +
                                                         "-bit frame: --to names the format to convert it to"));
    }
    const auto format = to ? output_format(*to, from.format.bits) : outcome<rawformat::pixel_format>(crw_format);
    if (!format) {
        return fail(format.error());
    }
    return output_layout(from, *format);
}

std::string converted_extension(const std::string& input, std::optional<unsigned> described_bits,
                                const std::optional<output_choice>& to)
{
    if (!to) {
        return extension_of(crw_format);
    }
    // The depth comes from the first source that has it: the choice, then the description, then
    // the file's size. The last is a guess like that of open_frame, and a file that cannot be
    // looked at leaves the depth unknown.
    std::optional<unsigned> bits = to->bits ? to->bits : described_bits;
    struct stat status {};
    if (!bits && ::stat(input.c_str(), &status) == 0) {
        const auto kind = rawformat::identify_frame(static_cast<std::uint64_t>(status.st_size));
        bits = kind ? std::optional(kind->bits) : std::nullopt;
    }
    if (!bits) {
        return ".raw";  // the frame fails before its output is made
    }
    const auto format = output_format(*to, *bits);
    // A format that does not exist gets a name all the same, since output_format reports the
    // mistake when the layout is made.
    return format ? extension_of(*format) : ".raw";
}

outcome<void> stream_outcome(frameio::stream_result result)
{
    if (result == frameio::stream_result::done) {
        return {};
    }
    return fail(stream_failure(result));
}

namespace {

outcome<void> write_frames(const frame_stream& stream, const rawformat::frame_layout& to, int input, int output,
                           const std::atomic<bool>& stop, unsigned helpers)
{
    // One frame's room, whatever the number of frames: they differ only in
    // where they lie.
    frameio::layout_buffers buffers(stream.first, to);
    if (!buffers) {
        throw std::bad_alloc();
    }
    // Each frame leaves the output's descriptor after itself, where the next
    // is written.
    for (std::uint64_t number = stream.selected.first; number <= stream.selected.last; ++number) {
        const frameio::stream_result result =
            frameio::stream_layout(frame_at(stream, number), to, input, output, buffers, &stop, helpers);
        // The first failure ends the loop; the frames before it have already been written to the
        // output.
        if (result != frameio::stream_result::done) {
            // Which frame of the output stopped it, as info and verify tell.
            failure failed = stream_failure(result);
            // Set only after stream_failure has read errno, so building this text cannot disturb
            // the reason. The message then reads "frame 3: " and what went wrong.
            failed.subject = "frame " + std::to_string(number);
            return fail(std::move(failed));
        }
    }
    return {};
}

}  // namespace

outcome<void> write_converted(const frame_file& input, const rawformat::frame_layout& to, int output,
                              const std::atomic<bool>& stop, unsigned helpers)
{
    // A single selected frame is already in the input's layout, put there by select_frame, so it
    // can go the same way as a file of one frame and may still use the faster converter.
    if (input.stream && input.stream->selected.count() > 1) {
        return write_frames(*input.stream, to, input.fd.get(), output, stop, helpers);
    }
    return stream_outcome(stream_converted(*input.layout, to, input.fd.get(), output, stop, helpers));
}

}  // namespace rawframe
