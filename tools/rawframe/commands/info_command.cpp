/*
 * Binds the info subcommand's options and decides, after parsing, between plain statistics and
 * statistics with histograms. The histogram path also loads the camera choices, and combinations
 * that make no sense together are refused with usage_error. The options and the run share one
 * heap-allocated struct, which the run callback keeps alive.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bound_command.hpp"
#include "command_options.hpp"
#include "shared_options.hpp"
#include "exit_status.hpp"
#include "info.hpp"

namespace rawframe {

namespace {

struct info_arguments {
    std::vector<std::string> files;
    bool json = false;
    description_arguments description;
    histogram_outputs histograms;
    camera_arguments camera;
    // Not owned: the subcommand owns its options, and these pointers are kept so that the run can
    // ask whether each was given.
    CLI::Option* histogram = nullptr;
    CLI::Option* histogram_dir = nullptr;
};

int run(info_arguments& given)
{
    const std::optional<frames_given> frames = resolve_frames("info", given.description);
    if (!frames) {
        return usage_error;
    }
    const bool drawn = given.histogram->count() > 0 || given.histogram_dir->count() > 0;
    if (!drawn) {
        // Without a histogram the camera values would have no effect, so giving one, or a profile,
        // is an error and not silently ignored.
        if (!given.camera.given.empty() || !given.camera.profile.empty()) {
            std::fputs("rawframe info: the camera options are for --histogram or -o\n", stderr);
            return usage_error;
        }
        return run_info(given.files, frames->description, given.json);
    }
    // --histogram names a single picture, so several files cannot share it.
    if (given.histogram->count() > 0 && given.files.size() > 1) {
        std::fputs("rawframe info: --histogram draws one FILE's; -o DIR draws each of several\n", stderr);
        return usage_error;
    }
    // Needs the resolved frames, since the camera values are loaded for a bit depth taken from
    // them.
    const auto camera = load_camera_choices(given.camera, deepest_bits(*frames));
    if (!camera) {
        std::fprintf(stderr, "rawframe info: %s\n", message(camera.error()).c_str());
        return usage_error;
    }
    given.histograms.camera = *camera;
    // The histogram outputs, with the directory opened during parsing, are moved out here. That is
    // why `given` is not const, and why the command should run once per parse.
    return run_info(given.files, frames->description, given.json, std::move(given.histograms));
}

}  // namespace

bound_command add_info_command(CLI::App& rawframe)
{
    auto given = std::make_shared<info_arguments>();
    CLI::App* info = rawframe.add_subcommand("info", "Tell what each file is and its sample statistics");
    info->add_option("FILE", given->files, "Frame files")->required();
    info->add_flag("--json", given->json, "One JSON object per file; bytes of a name that are not UTF-8 become U+FFFD");
    add_frame_description(*info, given->description);
    given->histogram =
        info->add_option("--histogram", given->histograms.picture,
                         "PNG to draw the one FILE's histogram into: R, G and B counts by level, on a log scale, "
                         "with the black and white levels and the clipped shares marked; a device or FIFO is "
                         "written directly")
            ->type_name("PNG")
            ->check(not_empty());
    // The check opens the directory into `histograms.opened` while parsing, so it must refer to
    // the shared struct and not to a local. The exclusion leaves a run at most one of the two
    // histogram outputs.
    given->histogram_dir =
        info->add_option("-o,--output-dir", given->histograms.directory,
                         "Draw each FILE's histogram, as --histogram does, into DIR/<name>.histogram.png")
            ->check(opened_directory(given->histograms.opened))
            ->excludes(given->histogram);
    add_camera_options(*info, given->camera);
    return {info, [given] { return run(*given); }};
}

}  // namespace rawframe
