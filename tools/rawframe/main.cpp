// rawframe: inspect, verify, preview, batch-convert and export packed raw frames.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "batch_convert.hpp"
#include "camera/camera_options.hpp"
#include "command_options.hpp"
#include "dng_export.hpp"
#include "exit_status.hpp"
#include "frame_description.hpp"
#include "frameio/process/standard_descriptors.hpp"
#include "info.hpp"
#include "output_format.hpp"
#include "preview.hpp"
#include "frameio/printable.hpp"
#include "verify.hpp"

namespace {

using rawframe::failed;
using rawframe::usage_error;

// The options convert and dng share; `what` names the outputs in the footer.
void add_batch_options(CLI::App& command, rawframe::batch_options& options, const std::string& what)
{
    options.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, rawframe::max_jobs);
    command.footer("Each " + what + " appears only once whole, through a hidden temporary file renamed into place.\n"
                   "A signal lets each frame in hand stop after its current chunk; a second one ends the run\n"
                   "at once. Either way the temporary files are removed and rawframe dies by that signal.");
    command.add_option("-o,--output-dir", options.directory, "Directory for the outputs")
        ->capture_default_str()
        ->check(rawframe::opened_directory(options.opened));
    command.add_option("-j,--jobs", options.jobs, "Frames written at a time (default: CPU count)")
        ->check(rawframe::decimal_in_range(1, rawframe::max_jobs));
    command.add_flag("--force", options.force, "Replace existing outputs");
}

// --to on `command`, its text kept in `text`.
void add_output_format(CLI::App& command, std::optional<std::string>& text, const std::string& help)
{
    command.add_option_function<std::string>("--to", [&text](const std::string& value) { text = value; }, help)
        ->type_name("NAME[:BITS]");
}

// What the command line says of the frames: their description and --to.
struct frames_given {
    std::optional<rawformat::frame_layout> description;
    std::optional<rawframe::output_choice> to;
};

// Reads the description and --to; a failure is told as `command`'s and is
// a usage error.
std::optional<frames_given> resolve_frames(const char* command, const rawframe::description_arguments& description,
                                           const std::optional<std::string>& to_text)
{
    const auto described = rawframe::resolve_description(description);
    if (!described) {
        std::fprintf(stderr, "rawframe %s: %s\n", command, described.error().c_str());
        return std::nullopt;
    }
    frames_given frames{*described, std::nullopt};
    if (to_text) {
        const auto to = rawframe::parse_output_choice(*to_text);
        if (!to) {
            std::fprintf(stderr, "rawframe %s: %s\n", command, to.error().c_str());
            return std::nullopt;
        }
        frames.to = *to;
    }
    return frames;
}

int run(int argc, char** argv)
{
    CLI::App app{"Inspect, verify, preview, batch-convert and export packed raw frames: the 12-bit and 10-bit\n"
                 "frames known by their size, or any frame that --layout, --bits and --size describe.\n"
                 "Stopped by a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ and every other that ends a\n"
                 "process), it removes its temporary files and ends by that same signal; an output is only ever\n"
                 "a whole file."};
    app.set_version_flag("--version", "rawframe " RAWFRAME_VERSION);
    // CLI11's messages quote what was typed, names among them: shown escaped,
    // as in every other message.
    app.failure_message([](const CLI::App* command, const CLI::Error& error) {
        const std::string what = error.what();
        const std::string simple = CLI::FailureMessage::simple(command, error);
        return frameio::printable(what) + simple.substr(std::min(what.size(), simple.size()));
    });
    app.require_subcommand(0, 1);  // none is refused below, after unexpected words are named

    // Only one command runs, so they share the storage of these options.
    rawframe::description_arguments description;
    std::optional<std::string> to_text;
    const std::string to_help = "Format of the output, packed rows of the input's size: a layout (" +
                                rawframe::layout_names() + ") and its bits, the input's if left out " +
                                "(default msb16le:10, from 12-bit frames)";

    std::vector<std::string> info_files;
    bool info_json = false;
    CLI::App* info = app.add_subcommand("info", "Tell what each file is and its sample statistics");
    info->add_option("FILE", info_files, "Frame files")->required();
    info->add_flag("--json", info_json, "One JSON object per file; bytes of a name that are not UTF-8 become U+FFFD");
    rawframe::add_frame_description(*info, description);
    rawframe::histogram_outputs info_histograms;
    rawframe::camera_arguments info_camera;
    CLI::Option* histogram =
        info->add_option("--histogram", info_histograms.picture,
                         "PNG to draw the one FILE's histogram into: R, G and B counts by level, on a log scale, "
                         "with the black and white levels and the clipped shares marked; a device or FIFO is "
                         "written directly")
            ->type_name("PNG")
            ->check(rawframe::not_empty());
    CLI::Option* histogram_dir =
        info->add_option("-o,--output-dir", info_histograms.directory,
                         "Draw each FILE's histogram, as --histogram does, into DIR/<name>.histogram.png")
            ->check(rawframe::opened_directory(info_histograms.opened))
            ->excludes(histogram);
    rawframe::add_camera_options(*info, info_camera);

    std::string verify_input;
    std::string verify_output;
    CLI::App* verify = app.add_subcommand("verify", "Check that OUTPUT is exactly INPUT converted");
    verify->add_option("INPUT", verify_input, "Frame: 12-bit packed, or as described")->required();
    verify->add_option("OUTPUT", verify_output, "Its conversion: 10-bit packed, or in the --to format")->required();
    rawframe::add_frame_description(*verify, description);
    add_output_format(*verify, to_text, to_help);

    std::string preview_input;
    rawframe::preview_options preview_options;
    rawframe::camera_arguments preview_camera;
    CLI::App* preview =
        app.add_subcommand("preview", "Write an sRGB colour (or, with --gray, grayscale) PNG of a frame; cells "
                                      "with a clipped sample come out white");
    preview->add_option("FILE", preview_input, "Frame file")->required();
    preview
        ->add_option("-o,--output", preview_options.output,
                     "PNG to write (default: FILE's name with .png); a device or FIFO is written directly")
        ->check(rawframe::not_empty());
    rawframe::add_camera_options(*preview, preview_camera);
    rawframe::add_frame_description(*preview, description);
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
        ->check(rawframe::finite_not_negative(false))
        ->needs(gray);
    preview->add_option("--cell", preview_options.cell, "Side of the square of samples averaged into a pixel; even")
        ->capture_default_str()
        ->check(rawframe::decimal_in_range(2, 64, true));

    std::vector<std::string> convert_inputs;
    rawframe::batch_options convert_options;
    CLI::App* convert = app.add_subcommand(
        "convert", "Convert 12-bit frames to DIR/<name>.crw, or any frames to DIR/<name>.raw in the --to format, "
                   "several at a time");
    convert->add_option("FILE", convert_inputs, "Frames: 12-bit packed, or as described")->required();
    add_batch_options(*convert, convert_options, "output");
    rawframe::add_frame_description(*convert, description);
    add_output_format(*convert, to_text, to_help);

    std::vector<std::string> dng_inputs;
    rawframe::batch_options dng_options;
    rawframe::camera_arguments dng_camera;
    CLI::App* dng = app.add_subcommand("dng", "Write frames as DIR/<name>.dng for raw software");
    dng->add_option("FILE", dng_inputs, "Frames: 12-bit or 10-bit packed, or as described")->required();
    add_batch_options(*dng, dng_options, "DNG");
    rawframe::add_camera_options(*dng, dng_camera);
    rawframe::add_frame_description(*dng, description);
    bool dng_compress = false;
    dng->add_flag("--compress", dng_compress, "Lossless JPEG tiles in place of uncompressed strips");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : usage_error;
    }

    const char* command = *info ? "info" : *verify ? "verify" : *preview ? "preview" : *convert ? "convert" : "dng";
    const std::optional<frames_given> frames = resolve_frames(command, description, to_text);
    if (!frames) {
        return usage_error;
    }
    const unsigned deepest_bits = frames->description ? frames->description->format.bits : 12;
    if (*info) {
        const bool drawn = histogram->count() > 0 || histogram_dir->count() > 0;
        if (!drawn) {
            if (!info_camera.given.empty() || !info_camera.profile.empty()) {
                std::fputs("rawframe info: the camera options are for --histogram or -o\n", stderr);
                return usage_error;
            }
            return rawframe::run_info(info_files, frames->description, info_json);
        }
        if (histogram->count() > 0 && info_files.size() > 1) {
            std::fputs("rawframe info: --histogram draws one FILE's; -o DIR draws each of several\n", stderr);
            return usage_error;
        }
        const auto camera = rawframe::load_camera_choices(info_camera, deepest_bits);
        if (!camera) {
            std::fprintf(stderr, "rawframe info: %s\n", camera.error().c_str());
            return usage_error;
        }
        info_histograms.camera = *camera;
        return rawframe::run_info(info_files, frames->description, info_json, std::move(info_histograms));
    }
    if (*verify) {
        return rawframe::run_verify(verify_input, verify_output, frames->description, frames->to);
    }
    if (*preview) {
        const auto camera = rawframe::load_camera_choices(preview_camera, deepest_bits);
        if (!camera) {
            std::fprintf(stderr, "rawframe preview: %s\n", camera.error().c_str());
            return usage_error;
        }
        preview_options.camera = *camera;
        preview_options.description = frames->description;
        return rawframe::run_preview(preview_input, preview_options);
    }
    if (*convert) {
        return rawframe::run_batch_convert(convert_inputs, convert_options, frames->description, frames->to);
    }
    if (*dng) {
        return rawframe::run_dng_export(dng_inputs, dng_options, frames->description, dng_camera,
                                        dng_compress ? rawframe::dng_compression::lossless_jpeg
                                                     : rawframe::dng_compression::none);
    }
    std::fputs(app.help().c_str(), stderr);
    return usage_error;
}

// A run whose results could not all be written to standard output failed,
// whatever it found.
int with_output_checked(int status)
{
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_error = errno;
    const bool clean = flushed && std::ferror(stdout) == 0;
    const bool closed = std::fclose(stdout) == 0;
    const int close_error = errno;
    if (clean && closed) {
        return status;
    }
    const int error = !flushed ? flush_error : !closed ? close_error : 0;
    std::fprintf(stderr, "rawframe: cannot write standard output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return status == 0 ? failed : status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!frameio::ensure_standard_descriptors()) {
        std::fputs("rawframe: cannot open /dev/null in place of a closed standard descriptor\n", stderr);
        return failed;
    }
    int status = failed;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rawframe: %s\n", error.what());
    }
    return with_output_checked(status);
}
