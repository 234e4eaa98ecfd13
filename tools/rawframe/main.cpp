// rawframe: inspect, verify, preview and batch-convert packed raw frames.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <thread>

#include "batch_convert.hpp"
#include "info.hpp"
#include "preview.hpp"
#include "verify.hpp"

namespace {

constexpr int usage_error = 2;

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Inspect, verify, preview and batch-convert 12-bit and 10-bit packed raw frames."};
    app.set_version_flag("--version", "rawframe " RAWFRAME_VERSION);
    app.require_subcommand(0, 1);  // none is refused below, after unexpected words are named

    std::vector<std::string> info_files;
    bool info_json = false;
    CLI::App* info = app.add_subcommand("info", "Tell what each file is and its sample statistics");
    info->add_option("FILE", info_files, "Frame files")->required();
    info->add_flag("--json", info_json, "One JSON object per file");

    std::string verify_input;
    std::string verify_output;
    CLI::App* verify = app.add_subcommand("verify", "Check that OUTPUT is exactly INPUT converted");
    verify->add_option("INPUT", verify_input, "12-bit packed frame")->required();
    verify->add_option("OUTPUT", verify_output, "10-bit packed frame")->required();

    std::string preview_input;
    rawframe::preview_options preview_options;
    rawframe::camera_arguments preview_camera;
    CLI::App* preview =
        app.add_subcommand("preview", "Write an sRGB colour (or, with --gray, grayscale) PNG of a 12-bit or 10-bit "
                              "frame; cells with a clipped sample come out white");
    preview->add_option("FILE", preview_input, "Frame file")->required();
    preview->add_option("-o,--output", preview_options.output, "PNG to write (default: FILE's name with .png)");
    rawframe::add_camera_options(*preview, preview_camera);
    preview->add_flag("--auto-levels", preview_options.auto_levels,
                      "Black and white levels from the histogram (0.1% of pixels clipped at each end), "
                      "not the camera's");
    CLI::Option* gray = preview->add_flag("--gray", preview_options.gray, "A grayscale picture of each cell's mean");
    preview
        ->add_option_function<std::string>(
            "--wb", [&](const std::string& balance) { preview_options.gray_world = balance == "gray-world"; },
            "White balance: neutral (from --neutral, the default) or gray-world (the frame's unclipped average "
            "is neutral)")
        ->check(CLI::IsMember({"neutral", "gray-world"}))
        ->excludes(gray);
    preview->add_option("--gamma", preview_options.gamma, "Display gamma of the --gray picture (colour takes sRGB)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber)
        ->needs(gray);
    preview->add_option("--cell", preview_options.cell, "Side of the square of samples averaged into a pixel; even")
        ->capture_default_str()
        ->check(CLI::Range(2u, 64u) & CLI::Validator([](std::string& value) {
                    return std::stoul(value) % 2 == 0 ? std::string() : std::string("must be even");
                }, "EVEN"));

    std::vector<std::string> convert_inputs;
    rawframe::batch_options convert_options;
    convert_options.jobs = std::max(1u, std::thread::hardware_concurrency());
    CLI::App* convert = app.add_subcommand("convert", "Convert 12-bit frames to DIR/<name>.crw, several at a time");
    convert->add_option("FILE", convert_inputs, "12-bit packed frames")->required();
    convert->add_option("-o,--output-dir", convert_options.directory, "Directory for the outputs")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    convert->add_option("-j,--jobs", convert_options.jobs, "Frames converted at a time (default: CPU count)")
        ->check(CLI::Range(1u, 1024u));
    convert->add_flag("--force", convert_options.force, "Replace existing outputs");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : usage_error;
    }

    if (*info) {
        return rawframe::run_info(info_files, info_json);
    }
    if (*verify) {
        return rawframe::run_verify(verify_input, verify_output);
    }
    if (*preview) {
        std::string error;
        const std::optional<rawframe::camera_choices> camera = rawframe::load_camera_choices(preview_camera, error);
        if (!camera) {
            std::fprintf(stderr, "rawframe preview: %s\n", error.c_str());
            return usage_error;
        }
        preview_options.camera = *camera;
        return rawframe::run_preview(preview_input, preview_options);
    }
    if (*convert) {
        return rawframe::run_batch_convert(convert_inputs, convert_options);
    }
    std::fputs(app.help().c_str(), stderr);
    return usage_error;
}
