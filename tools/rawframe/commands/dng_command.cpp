/*
 * Binds the dng subcommand's options to one shared struct and, after parsing, resolves the frame
 * description and starts the DNG export with the batch, camera, white balance and compression
 * choices. A description that does not resolve ends in usage_error before the export starts.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bound_command.hpp"
#include "command_options.hpp"
#include "shared_options.hpp"
#include "dng_export.hpp"
#include "exit_status.hpp"

namespace rawframe {

namespace {

struct dng_arguments {
    std::vector<std::string> inputs;
    batch_options options;
    camera_arguments camera;
    description_arguments description;
    bool compress = false;
    white_balance balance = white_balance::neutral;
};

int run(const dng_arguments& given)
{
    const std::optional<frames_given> frames = resolve_frames("dng", given.description);
    if (!frames) {
        return usage_error;
    }
    // The camera arguments go on as typed; they are not turned into camera choices here as the
    // info and preview commands do before their runs.
    return run_dng_export(given.inputs, given.options, frames->description, given.camera, given.balance,
                          given.compress ? dng_compression::lossless_jpeg : dng_compression::none);
}

}  // namespace

bound_command add_dng_command(CLI::App& rawframe)
{
    // Shared with the run callback, because the options write into it during parsing, after this
    // function has returned.
    auto given = std::make_shared<dng_arguments>();
    CLI::App* dng = rawframe.add_subcommand("dng", "Write frames as DIR/<name>.dng for raw software");
    dng->add_option("FILE", given->inputs, "Frames: 12-bit or 10-bit packed, or as described")->required();
    add_batch_options(*dng, given->options, "DNG");
    add_camera_options(*dng, given->camera);
    add_frame_description(*dng, given->description);
    add_white_balance(*dng, given->balance);
    dng->add_flag("--compress", given->compress, "Lossless JPEG tiles in place of uncompressed strips");
    return {dng, [given] { return run(*given); }};
}

}  // namespace rawframe
