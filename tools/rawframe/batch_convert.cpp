#include "batch_convert.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>

#include "exit_status.hpp"
#include "frameio/frame_stream.hpp"

namespace rawframe {

namespace {

using failure = frameio::unexpected<std::string>;

// The output of a frame laid out as `from`, or why it has none.
frameio::expected<rawformat::frame_layout, std::string> output_of(const rawformat::frame_layout& from,
                                                                 const std::optional<output_choice>& to)
{
    if (!to && from.format.bits != 12) {
        return failure{from.format.bits == 10 ? std::string("already a 10-bit frame, nothing to convert")
                                              : "a " + std::to_string(from.format.bits) +
                                                    "-bit frame: --to names the format to convert it to"};
    }
    const auto format = to ? output_format(*to, from.format.bits)
                           : frameio::expected<rawformat::pixel_format, std::string>(crw_format);
    if (!format) {
        return failure{format.error()};
    }
    return output_layout(from, *format);
}

std::string extension_of(rawformat::pixel_format format) { return format == crw_format ? ".crw" : ".raw"; }

// The output's extension, which needs the input's depth when --to leaves the
// bits to the input and its size must tell them.
std::string extension_for(const std::string& input, const std::optional<rawformat::frame_layout>& description,
                          const std::optional<output_choice>& to)
{
    if (!to) {
        return extension_of(crw_format);
    }
    std::optional<unsigned> bits = to->bits;
    if (!bits && description) {
        bits = description->format.bits;
    }
    struct stat status {};
    if (!bits && ::stat(input.c_str(), &status) == 0) {
        const auto kind = rawformat::identify_frame(static_cast<std::uint64_t>(status.st_size));
        bits = kind ? std::optional(kind->bits) : std::nullopt;
    }
    if (!bits) {
        return ".raw";  // the frame fails before its output is made
    }
    const auto format = output_format(*to, *bits);
    return format ? extension_of(*format) : ".raw";
}

// Streams the frame through the converter of the known frames when it is
// one of them and the output is their 10-bit frame, as fast as ever.
frameio::stream_result stream_converted(const rawformat::frame_layout& from, const rawformat::frame_layout& to,
                                        int input, int output, const std::atomic<bool>& stop, unsigned helpers)
{
    const std::optional<rawformat::frame_kind> known = known_kind(from);
    if (known && known->bits == 12 && to.format == crw_format) {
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

int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options,
                      const std::optional<rawformat::frame_layout>& description,
                      const std::optional<output_choice>& to)
{
    // What the command line alone decides is refused before any file is made.
    if (description) {
        if (const auto output = output_of(*description, to); !output) {
            std::fprintf(stderr, "rawframe convert: %s\n", output.error().c_str());
            return usage_error;
        }
    }
    const frame_writer converter{
        .command = "convert",
        .done = "converted",
        .extension = [&](const std::string& input) { return extension_for(input, description, to); },
        .prepare = [&](const frame_file& input) -> frameio::expected<output_plan, std::string> {
            if (!input.layout) {
                return failure{"unknown size (" + std::to_string(input.size()) + " bytes)"};
            }
            const auto output = output_of(*input.layout, to);
            if (!output) {
                return failure{output.error()};
            }
            return output_plan{output_writer(
                [&input, to = *output](int output_fd, const std::atomic<bool>& stop, unsigned helpers) {
                    return stream_outcome(stream_converted(*input.layout, to, input.fd.get(), output_fd, stop, helpers));
                })};
        },
        .description = description,
    };
    return run_batch(inputs, options, converter);
}

}  // namespace rawframe
