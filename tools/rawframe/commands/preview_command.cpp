/*
 * Binds the preview subcommand's options and, after parsing, completes the preview options with
 * the resolved frame description and camera choices before drawing. Most options are parsed
 * straight into the preview options, while camera and description texts wait in their own structs
 * until the run resolves them. Either failing to resolve ends in usage_error with nothing drawn.
 */
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bound_command.hpp"
#include "command_options.hpp"
#include "shared_options.hpp"
#include "exit_status.hpp"
#include "preview.hpp"

namespace rawframe {

namespace {

struct preview_arguments {
    std::string input;
    preview_options options;
    camera_arguments camera;
    description_arguments description;
};

int run(preview_arguments& given)
{
    const std::optional<frames_given> frames = resolve_frames("preview", given.description);
    if (!frames) {
        return usage_error;
    }
    // Comes after the frames are resolved because the camera values are loaded for the deepest
    // sample size they may have.
    const auto camera = load_camera_choices(given.camera, deepest_bits(*frames));
    if (!camera) {
        std::fprintf(stderr, "rawframe preview: %s\n", message(camera.error()).c_str());
        return usage_error;
    }
    // These two fields are filled in at run time, not by CLI11, so `given` cannot be const.
    given.options.camera = *camera;
    given.options.description = frames->description;
    return run_preview(given.input, given.options);
}

}  // namespace

bound_command add_preview_command(CLI::App& rawframe)
{
    auto given = std::make_shared<preview_arguments>();
    // Refers into the shared struct, so the bindings made through it stay valid after this
    // function returns, for as long as the run callback holds the struct.
    preview_options& options = given->options;
    CLI::App* preview =
        rawframe.add_subcommand("preview", "Write an sRGB colour (or, with --gray, grayscale) PNG of a frame; cells "
                                           "with a clipped sample come out white");
    preview->add_option("FILE", given->input, "Frame file")->required();
    preview
        ->add_option("-o,--output", options.output,
                     "PNG to write (default: FILE's name with .png); a device or FIFO is written directly")
        ->check(not_empty());
    add_camera_options(*preview, given->camera);
    add_frame_description(*preview, given->description);
    preview->add_flag("--auto-levels", options.auto_levels,
                      "Black and white levels from the histogram (0.1% of pixels clipped at each end), "
                      "not the camera's");
    CLI::Option* gray = preview->add_flag("--gray", options.gray, "A grayscale picture of each cell's mean");
    // White balance belongs to the colour picture and gamma to the gray one: CLI11 refuses a
    // balance together with --gray, and --gamma without it.
    add_white_balance(*preview, options.balance)->excludes(gray);
    preview->add_option("--gamma", options.gamma, "Display gamma of the --gray picture (colour takes sRGB)")
        ->capture_default_str()
        ->check(finite_not_negative(false))
        ->needs(gray);
    preview->add_flag("--sheet", options.sheet,
                      "Of a stream, every frame selected in one picture: a grid of their previews, row by row, "
                      "each frame levelled and balanced on its own");
    // Accepts even sides from 2 to 64: 8 passes, while 7, 0 and 66 are refused during parsing. The
    // default is captured for the help text.
    preview->add_option("--cell", options.cell, "Side of the square of samples averaged into a pixel; even")
        ->capture_default_str()
        ->check(decimal_in_range(2, 64, true));
    return {preview, [given] { return run(*given); }};
}

}  // namespace rawframe
