/*
 * Gives run_batch the two callbacks that make a batch a conversion: one names each output's
 * extension, the other checks an opened input's layout and returns the function that writes it. A
 * layout that cannot be converted fails its own input while the others go on.
 */
#include "batch_convert.hpp"

#include <cstdio>

#include "exit_status.hpp"

namespace rawframe {

int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options,
                      const std::optional<stream_description>& description,
                      const std::optional<output_choice>& to, bool split)
{
    // What the command line alone decides is refused before any file is made.
    if (description) {
        if (const auto output = converted_layout(description->frame, to); !output) {
            std::fprintf(stderr, "rawframe convert: %s\n", message(output.error()).c_str());
            return usage_error;
        }
    }
    const std::optional<unsigned> described_bits =
        description ? std::optional(description->frame.format.bits) : std::nullopt;
    // The callbacks hold references to this function's locals and run on worker threads, which
    // run_batch joins before it returns.
    const frame_writer converter{
        .command = "convert",
        .done = "converted",
        .extension = [&](const std::string& input) { return converted_extension(input, described_bits, to); },
        .prepare = [&](const frame_file& input) -> frameio::expected<output_plan, std::string> {
            if (!input.layout) {
                return frameio::unexpected{"unknown size (" + std::to_string(input.size()) + " bytes)"};
            }
            const auto output = converted_layout(*input.layout, to);
            if (!output) {
                return frameio::unexpected{message(output.error())};
            }
            // The layout is copied because `output` ends with this call, before the writing
            // starts; `input` can be a reference because write_one keeps it until the write is
            // over. Inside, `to` is the resolved layout, not the caller's option.
            return output_plan{output_writer(
                [&input, to = *output](int output_fd, const std::atomic<bool>& stop,
                                       unsigned helpers) -> frameio::expected<frame_notes, std::string> {
                    if (const auto written = write_converted(input, to, output_fd, stop, helpers); !written) {
                        return frameio::unexpected{message(written.error())};
                    }
                    // Success with no notes, so work prints no line for this output.
                    return frame_notes{};
                })};
        },
        .description = description,
        .frames_apart = split,
    };
    return run_batch(inputs, options, converter);
}

}  // namespace rawframe
