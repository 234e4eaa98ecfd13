#include "preview.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "rawframe/camera/frame_camera.hpp"
#include "rawframe/render/cell_sums.hpp"
#include "rawframe/render/colour_rendering.hpp"
#include "rawframe/render/frame_findings.hpp"
#include "rawframe/frames/frame_file.hpp"
#include "rawframe/frames/frame_rows.hpp"
#include "frameio/process/stop_signals.hpp"
#include "png_output.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

// Automatic levels clip this share of the darkest and of the brightest pixels.
constexpr double clipped_share = 0.001;

using cell_row_sink = std::function<void(std::span<const cell_sums>)>;

// Streams the frame once, summing each cell x cell block of samples (a whole
// number of colour-mosaic periods) by mosaic site, and hands each row of
// cells to `sink`; counts the highest levels of every row into `levels`
// when given. On failure, why.
std::string for_each_cell_row(const frame_file& file, unsigned cell, const cell_row_sink& sink,
                              top_levels* levels = nullptr)
{
    std::vector<cell_sums> cells(file.layout->width / cell);
    frame_rows rows(file);
    std::uint32_t y = 0;
    for (auto samples = rows.next(); !samples.empty(); samples = rows.next(), ++y) {
        if (levels != nullptr && levels->can_pile_below_largest()) {
            levels->add(samples);
        }
        add_to_cells(samples, y, cell, cells);
        if ((y + 1) % cell == 0) {
            sink(cells);
            std::fill(cells.begin(), cells.end(), cell_sums{});
        }
    }
    return rows.failed() ? message(*rows.failed()) : std::string();
}

// Why the frame cannot be previewed in cells of `cell` samples, or "".
std::string cannot_preview(const rawformat::frame_layout& frame, unsigned cell)
{
    if (frame.width % 2 != 0 || frame.height % 2 != 0) {
        return "a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
               " samples: preview needs an even width and height for the colour mosaic";
    }
    if (frame.width < cell || frame.height < cell) {
        return "a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
               " samples is smaller than a cell of " + std::to_string(cell) + " x " + std::to_string(cell);
    }
    return "";
}

// The smallest value with at least `share` of all pixels at or below it.
double level_at(const std::vector<std::uint64_t>& histogram, std::uint64_t total, double share)
{
    std::uint64_t seen = 0;
    for (std::size_t value = 0; value < histogram.size(); ++value) {
        seen += histogram[value];
        if (static_cast<double>(seen) >= share * static_cast<double>(total)) {
            return static_cast<double>(value);
        }
    }
    return static_cast<double>(histogram.size() - 1);
}

// Levels from the histogram of cell means: the darkest and the brightest
// clipped_share of the cells beyond them; or, when none are apart (a
// uniform frame), the format's full range, so that the frame shows as its
// level.
site_levels automatic_levels(const std::vector<std::uint64_t>& histogram, std::uint64_t cells,
                             rawformat::sample largest)
{
    double black = level_at(histogram, cells, clipped_share);
    double white = level_at(histogram, cells, 1.0 - clipped_share);
    if (black >= white) {
        black = 0;
        white = largest;
    }
    return {{black, black, black, black}, white};
}

std::string default_output(const std::string& input)
{
    return std::filesystem::path(input).stem().string() + ".png";
}

// What the first pass over the frame learns, when one is needed.
struct frame_survey {
    std::vector<std::uint64_t> histogram;  // of cell means, rounded down
    std::uint64_t cells = 0;
    unclipped_totals unclipped;
    top_levels levels;
};

using row_painter = std::function<void(std::span<const cell_sums>, std::span<std::uint8_t>)>;

// The grayscale picture: each cell's mean through the levels and a gamma.
row_painter gray_painter(const site_levels& levels, double gamma, unsigned cell, rawformat::sample max_sample)
{
    const double black = levels.mean_black();
    const double white = levels.white;
    std::vector<std::uint8_t> gray_of(max_sample + 1u);
    for (std::size_t value = 0; value < gray_of.size(); ++value) {
        const double linear = std::clamp((static_cast<double>(value) - black) / (white - black), 0.0, 1.0);
        gray_of[value] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(linear, 1.0 / gamma)));
    }
    return [gray_of = std::move(gray_of), area = cell * cell](std::span<const cell_sums> cells,
                                                              std::span<std::uint8_t> pixels) {
        std::transform(cells.begin(), cells.end(), pixels.begin(),
                       [&](const cell_sums& sums) { return gray_of[sums.total() / area]; });
    };
}

row_painter colour_painter(colour_renderer renderer)
{
    return [renderer = std::move(renderer)](std::span<const cell_sums> cells, std::span<std::uint8_t> pixels) {
        renderer.render(cells, pixels);
    };
}

}  // namespace

int run_preview(const std::string& input, const preview_options& options)
{
    const auto file = open_stream(input, options.description);
    if (!file || !file->layout) {
        std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(),
                     (file ? describe(*file) + ", not a known frame" : message(file.error())).c_str());
        return 1;
    }
    if (file->stream) {
        if (const std::string note = ignored_bytes(*file->stream, options.description->choice); !note.empty()) {
            std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(), note.c_str());
        }
        if (file->stream->selected.count() > 1 && options.description->choice.selected) {
            std::fprintf(stderr, "rawframe preview: %s: %s selects %llu frames; a preview draws one\n",
                         frameio::printable(input).c_str(), options.description->choice.selected_name.c_str(),
                         static_cast<unsigned long long>(file->stream->selected.count()));
            return 2;
        }
    }
    const rawformat::frame_layout& frame = *file->layout;
    const rawformat::sample largest = rawformat::max_sample(frame.format);
    if (const std::string why = cannot_preview(frame, options.cell); !why.empty()) {
        std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(), why.c_str());
        return 2;
    }
    if (const auto batch = settings_for(options.camera, frame); !batch) {
        std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(), batch.error().c_str());
        return 2;
    }
    const auto this_frame = camera_for_frame(options.camera, input, frame, file->status);
    if (!this_frame) {
        std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(),
                     message(this_frame.error()).c_str());
        return 1;
    }
    if (!this_frame->ignored.empty()) {
        std::fprintf(stderr, "rawframe preview: %s: warning: %s\n", frameio::printable(input).c_str(),
                     this_frame->ignored.c_str());
    }
    const bool colour = !options.gray;
    site_levels levels{};
    camera_settings camera = balanced(this_frame->settings, colour ? options.balance : white_balance::none);
    const std::string output = options.output.empty() ? default_output(input) : options.output;

    const unsigned cell = options.cell;
    // What the frame tells, gathered in a first pass where the camera leaves
    // anything to it; the frame is read only once the picture's file is open.
    const auto survey_frame = [&]() -> std::string {
        std::optional<site_levels> auto_levels;
        if (options.auto_levels || camera.white_from_frame || camera.neutral_from_frame) {
            frame_survey survey{std::vector<std::uint64_t>(largest + 1u), 0, {}, top_levels(largest)};
            const std::string failure = for_each_cell_row(
                *file, cell,
                [&](std::span<const cell_sums> cells) {
                    for (const cell_sums& sums : cells) {
                        ++survey.histogram[sums.total() / (cell * cell)];
                    }
                    survey.cells += cells.size();
                    survey.unclipped.add(cells, static_cast<rawformat::sample>(camera.white));
                },
                camera.white_from_frame ? &survey.levels : nullptr);
            if (!failure.empty()) {
                return failure;
            }
            const frame_findings found = find_in_frame(camera, survey.levels, survey.unclipped, cell);
            for (const std::string& finding : describe_findings(found)) {
                std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(), finding.c_str());
            }
            if (!found.neutral && options.balance == white_balance::gray_world) {
                std::fprintf(stderr, "rawframe preview: %s: no unclipped cell above black to balance on, "
                             "keeping the camera's neutral\n", frameio::printable(input).c_str());
            }
            camera = with_findings(camera, found);
            if (options.auto_levels) {
                auto_levels = automatic_levels(survey.histogram, survey.cells, largest);
            }
        }
        // Levels scale the picture; a sample at the white level is clipped
        // whatever the levels.
        levels = auto_levels.value_or(camera_levels(camera));
        return "";
    };

    frameio::install_stop_handlers(frameio::first_stop_signal::ends_the_run);
    const std::uint32_t width = frame.width / cell;
    const std::uint32_t height = frame.height / cell;
    const auto written = write_png_output(
        {.name = output, .also_from = this_frame->sources}, *file, width, height,
        colour ? png_pixels::srgb : png_pixels::gray, png_content::smooth,
        [&](const png_row_writer& write_row) {
            if (std::string failure = survey_frame(); !failure.empty()) {
                return failure;
            }
            const row_painter paint =
                colour ? colour_painter(colour_renderer(cell_map(camera.cfa, levels, cell), camera.neutral,
                                                        camera.color_matrix,
                                                        static_cast<rawformat::sample>(camera.white)))
                       : gray_painter(levels, options.gamma, cell, largest);
            std::vector<std::uint8_t> pixels(std::size_t{width} * (colour ? 3 : 1));
            return for_each_cell_row(*file, cell, [&](std::span<const cell_sums> cells) {
                paint(cells, pixels);
                write_row(pixels);
            });
        });
    if (!written) {
        const png_failure& failure = written.error();
        std::fprintf(stderr, "rawframe preview: %s%s%s\n", frameio::printable(failure.reading ? input : output).c_str(),
                     failure.foreign ? " " : ": ", failure.why.c_str());
        return 1;
    }
    // Not into the picture's own stream.
    std::FILE* report = written->to_standard_output ? stderr : stdout;
    const double black = levels.mean_black();
    if (colour) {
        std::fprintf(report, "%s: %u x %u sRGB, black %.1f, white %.1f, neutral %.3f,%.3f,%.3f\n",
                     frameio::printable(output).c_str(), width, height, black, levels.white, camera.neutral[0],
                     camera.neutral[1], camera.neutral[2]);
    } else {
        std::fprintf(report, "%s: %u x %u, black %.1f, white %.1f, gamma %.2f\n", frameio::printable(output).c_str(), width,
                     height, black, levels.white, options.gamma);
    }
    return 0;
}

}  // namespace rawframe
