#include "batch_convert.hpp"

#include <memory>

#include "frameio/frame_stream.hpp"

namespace rawframe {

int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options)
{
    const frame_writer converter{
        .command = "convert",
        .done = "converted",
        .extension = ".crw",
        .prepare = [](const frame_file& input) -> frameio::expected<output_writer, std::string> {
            if (!input.kind || input.kind->bits != 12) {
                return frameio::unexpected{input.kind ? std::string("already a 10-bit frame, nothing to convert")
                                                      : "unknown size (" + std::to_string(input.size()) + " bytes)"};
            }
            return output_writer([&input](int output, const std::atomic<bool>& stop, unsigned helpers) {
                const auto buffers = std::make_unique_for_overwrite<frameio::stream_buffers>();
                return stream_outcome(
                    frameio::stream_frame(input.kind->geometry, input.fd.get(), output, *buffers, &stop, helpers));
            });
        },
    };
    return run_batch(inputs, options, converter);
}

}  // namespace rawframe
