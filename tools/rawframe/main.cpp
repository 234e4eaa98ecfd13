// rawframe: inspect, verify, preview, batch-convert and export packed raw frames.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <thread>

#include "batch_convert.hpp"
#include "camera_options.hpp"
#include "dng_export.hpp"
#include "info.hpp"
#include "preview.hpp"
#include "verify.hpp"

namespace {

constexpr int usage_error = 2;

void add_batch_options(CLI::App& command, rawframe::batch_options& options)
{
    command.add_option("-o,--output-dir", options.directory, "Directory for the outputs")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    command.add_option("-j,--jobs", options.jobs, "Frames written at a time (default: CPU count)")
        ->check(CLI::Range(1u, 1024u));
    command.add_flag("--force", options.force, "Replace existing outputs");
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Inspect, verify, preview, batch-convert and export 12-bit and 10-bit packed raw frames."};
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
    CLI::App* preview = app.add_subcommand("preview", "Write a grayscale PNG of a 12-bit or 10-bit frame");
    preview->add_option("FILE", preview_input, "Frame file")->required();
    preview->add_option("-o,--output", preview_options.output, "PNG to write (default: FILE's name with .png)");
    preview->add_option("--black", preview_options.black, "Black level in sample units (default: from the histogram)")
        ->check(CLI::NonNegativeNumber);
    preview->add_option("--white", preview_options.white, "White level in sample units (default: from the histogram)")
        ->check(CLI::PositiveNumber);
    preview->add_option("--gamma", preview_options.gamma, "Display gamma")
        ->capture_default_str()->check(CLI::PositiveNumber);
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
    add_batch_options(*convert, convert_options);

    std::vector<std::string> dng_inputs;
    rawframe::batch_options dng_options;
    dng_options.jobs = convert_options.jobs;
    rawframe::camera_arguments dng_camera;
    CLI::App* dng = app.add_subcommand("dng", "Write 12-bit and 10-bit frames as DIR/<name>.dng for raw software");
    dng->add_option("FILE", dng_inputs, "12-bit or 10-bit packed frames")->required();
    add_batch_options(*dng, dng_options);
    rawframe::add_camera_options(*dng, dng_camera);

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
        return rawframe::run_preview(preview_input, preview_options);
    }
    if (*convert) {
        return rawframe::run_batch_convert(convert_inputs, convert_options);
    }
    if (*dng) {
        return rawframe::run_dng_export(dng_inputs, dng_options, dng_camera);
    }
    std::fputs(app.help().c_str(), stderr);
    return usage_error;
}
