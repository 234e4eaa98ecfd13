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
    // Passing this check means at least one cell each way, so the picture has no zero dimension
    // and the survey has pixels to count.
    if (frame.width < cell || frame.height < cell) {
        return "a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
               " samples is smaller than a cell of " + std::to_string(cell) + " x " + std::to_string(cell);
    }
    return "";
}

// The smallest value with at least `share` of all pixels at or below it.
double level_at(const std::vector<std::uint64_t>& histogram, std::uint64_t total, double share)
{
    // With counts {5, 20, 75}, a total of 100 and a share of 0.1, the target is 10: the running
    // count is 5 at value 0 and 25 at value 1, so the result is 1.
    std::uint64_t seen = 0;
    for (std::size_t value = 0; value < histogram.size(); ++value) {
        seen += histogram[value];
        if (static_cast<double>(seen) >= share * static_cast<double>(total)) {
            return static_cast<double>(value);
        }
    }
    // Fallback to the top value if no running count reaches the target; the histogram must not be
    // empty.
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

// Drops the directory and the last extension only: "shots/a.b.crw" gives "a.b.png".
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
    // A gray pixel mixes all four mosaic sites, so it is measured against the mean of their
    // blacks.
    const double black = levels.mean_black();
    const double white = levels.white;
    // One entry per possible sample value. A cell's mean cannot exceed its largest sample, so it
    // indexes within the table.
    std::vector<std::uint8_t> gray_of(max_sample + 1u);
    for (std::size_t value = 0; value < gray_of.size(); ++value) {
        // With black 100, white 900 and gamma 2.2, a mean of 500 is 0.5 linear and becomes 255 *
        // 0.5^(1/2.2), or 186. Means outside the levels clamp to 0 or 255.
        const double linear = std::clamp((static_cast<double>(value) - black) / (white - black), 0.0, 1.0);
        gray_of[value] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(linear, 1.0 / gamma)));
    }
    // The table moves into the closure, which outlives this function.
    return [gray_of = std::move(gray_of), area = cell * cell](std::span<const cell_sums> cells,
                                                              std::span<std::uint8_t> pixels) {
        std::transform(cells.begin(), cells.end(), pixels.begin(),
                       [&](const cell_sums& sums) { return gray_of[sums.total() / area]; });
    };
}

// `pixels` must hold three bytes for each cell, as the renderer writes R, G and B.
row_painter colour_painter(colour_renderer renderer)
{
    return [renderer = std::move(renderer)](std::span<const cell_sums> cells, std::span<std::uint8_t> pixels) {
        renderer.render(cells, pixels);
    };
}

// What a frame's picture is drawn with: the camera after what the frame
// tells, and the levels that scale it.
struct frame_drawing {
    camera_settings camera;
    site_levels levels{};
};

// Where each row of a frame's picture goes.
using picture_row_sink = std::function<void(std::span<const std::uint8_t>)>;

// Draws the frame `file` reads with `camera`, each row of its picture to
// `sink`: what the frame tells gathered in a first pass where the camera
// leaves anything to it, told on standard error as `input`'s, after
// `place` ("frame 2: ") in a stream. On failure, why; else what it was
// drawn with.
frameio::expected<frame_drawing, std::string> draw_frame(const frame_file& file, const std::string& input,
                                                         const std::string& place, const preview_options& options,
                                                         camera_settings camera, const picture_row_sink& sink)
{
    const unsigned cell = options.cell;
    const rawformat::sample largest = rawformat::max_sample(file.layout->format);
    std::optional<site_levels> auto_levels;
    if (options.auto_levels || camera.white_from_frame || camera.neutral_from_frame) {
        frame_survey survey{std::vector<std::uint64_t>(largest + 1u), 0, {}, top_levels(largest)};
        const std::string failure = for_each_cell_row(
            file, cell,
            [&](std::span<const cell_sums> cells) {
                for (const cell_sums& sums : cells) {
                    ++survey.histogram[sums.total() / (cell * cell)];
                }
                survey.cells += cells.size();
                survey.unclipped.add(cells, static_cast<rawformat::sample>(camera.white));
            },
            camera.white_from_frame ? &survey.levels : nullptr);
        if (!failure.empty()) {
            return frameio::unexpected{failure};
        }
        const frame_findings found = find_in_frame(camera, survey.levels, survey.unclipped, cell);
        for (const std::string& finding : describe_findings(found)) {
            std::fprintf(stderr, "rawframe preview: %s: %s%s\n", frameio::printable(input).c_str(), place.c_str(),
                         finding.c_str());
        }
        if (!found.neutral && options.balance == white_balance::gray_world) {
            std::fprintf(stderr, "rawframe preview: %s: %sno unclipped cell above black to balance on, "
                         "keeping the camera's neutral\n", frameio::printable(input).c_str(), place.c_str());
        }
        camera = with_findings(camera, found);
        if (options.auto_levels) {
            auto_levels = automatic_levels(survey.histogram, survey.cells, largest);
        }
    }
    // Levels scale the picture; a sample at the white level is clipped
    // whatever the levels.
    frame_drawing drawing{camera, auto_levels.value_or(camera_levels(camera))};
    const bool colour = !options.gray;
    const row_painter paint =
        colour ? colour_painter(colour_renderer(cell_map(camera.cfa, drawing.levels, cell), camera.neutral,
                                                camera.color_matrix, static_cast<rawformat::sample>(camera.white)))
               : gray_painter(drawing.levels, options.gamma, cell, largest);
    std::vector<std::uint8_t> pixels(std::size_t{file.layout->width / cell} * (colour ? 3 : 1));
    const std::string failure = for_each_cell_row(file, cell, [&](std::span<const cell_sums> cells) {
        paint(cells, pixels);
        sink(pixels);
    });
    if (!failure.empty()) {
        return frameio::unexpected{failure};
    }
    return drawing;
}

// The longest side of a PNG that its readers commonly take: libpng's own
// limit when reading.
constexpr std::uint64_t png_largest_side = 1'000'000;

// The columns of a contact sheet of `frames` pictures: about as many as its
// rows, and no more than sheet_columns, so that memory holds one row of
// pictures whatever the number of frames.
constexpr std::uint64_t sheet_columns = 8;

std::uint64_t columns_for(std::uint64_t frames)
{
    std::uint64_t columns = 1;
    while (columns < sheet_columns && columns * columns < frames) {
        ++columns;
    }
    return columns;
}

// Draws frames `frames` of `file`'s stream with `camera`, each levelled and
// balanced on its own, columns_for their count side by side, a row of
// pictures at a time; where the last row has fewer, black. Each row of the
// sheet goes to `write_row`. On failure, why.
std::string draw_sheet(frame_file& file, const std::string& input, const preview_options& options,
                       const camera_settings& camera, frame_range frames, const png_row_writer& write_row)
{
    const std::uint64_t columns = columns_for(frames.count());
    const std::uint32_t height = file.layout->height / options.cell;
    const std::size_t picture_row = std::size_t{file.layout->width / options.cell} * (options.gray ? 1 : 3);
    const std::size_t sheet_row = picture_row * columns;
    std::vector<std::uint8_t> band(sheet_row * height);
    for (std::uint64_t number = frames.first; number <= frames.last;) {
        std::fill(band.begin(), band.end(), std::uint8_t{0});
        for (std::uint64_t column = 0; column < columns && number <= frames.last; ++column, ++number) {
            select_frame(file, number);
            std::size_t y = 0;
            const std::string place = "frame " + std::to_string(number) + ": ";
            const auto one = draw_frame(file, input, place, options, camera, [&](std::span<const std::uint8_t> row) {
                std::copy(row.begin(), row.end(),
                          band.begin() + static_cast<std::ptrdiff_t>(y++ * sheet_row + column * picture_row));
            });
            if (!one) {
                return place + one.error();
            }
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            write_row(std::span(band).subspan(y * sheet_row, sheet_row));
        }
    }
    return "";
}

}  // namespace

int run_preview(const std::string& input, const preview_options& options)
{
    auto file = open_stream(input, options.description);
    if (!file || !file->layout) {
        std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(),
                     (file ? describe(*file) + ", not a known frame" : message(file.error())).c_str());
        return 1;
    }
    if (file->stream) {
        if (const std::string note = ignored_bytes(*file->stream, options.description->choice); !note.empty()) {
            std::fprintf(stderr, "rawframe preview: %s: %s\n", frameio::printable(input).c_str(), note.c_str());
        }
        if (file->stream->selected.count() > 1 && options.description->choice.selected && !options.sheet) {
            std::fprintf(stderr, "rawframe preview: %s: %s selects %llu frames; a preview draws one, --sheet all\n",
                         frameio::printable(input).c_str(), options.description->choice.selected_name.c_str(),
                         static_cast<unsigned long long>(file->stream->selected.count()));
            return 2;
        }
    }
    const rawformat::frame_layout& frame = *file->layout;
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
    const camera_settings camera = balanced(this_frame->settings, colour ? options.balance : white_balance::none);
    const std::string output = options.output.empty() ? default_output(input) : options.output;
    const unsigned cell = options.cell;
    // One frame, or a sheet of every frame selected of a stream.
    const frame_range frames = options.sheet && file->stream ? file->stream->selected : frame_range{};
    const std::uint64_t columns = columns_for(frames.count());
    const std::uint64_t rows = (frames.count() + columns - 1) / columns;
    const std::uint32_t width = frame.width / cell;
    const std::uint32_t height = frame.height / cell;
    if (columns * width > png_largest_side || rows * height > png_largest_side) {
        std::fprintf(stderr, "rawframe preview: %s: a sheet of %s of %u x %u pixels is larger than PNG readers take\n",
                     frameio::printable(input).c_str(), frames_of(frames.count()).c_str(), width, height);
        return 2;
    }

    frameio::install_stop_handlers(frameio::first_stop_signal::ends_the_run);
    std::optional<frame_drawing> drawn;
    const auto written = write_png_output(
        {.name = output, .also_from = this_frame->sources}, *file, static_cast<std::uint32_t>(columns * width),
        static_cast<std::uint32_t>(rows * height), colour ? png_pixels::srgb : png_pixels::gray, png_content::smooth,
        [&](const png_row_writer& write_row) -> std::string {
            if (!options.sheet || !file->stream) {
                // A frame of a stream is told by its number, as a sheet's are.
                const std::string place = file->stream && file->stream->numbered()
                                              ? "frame " + std::to_string(file->stream->selected.first) + ": "
                                              : "";
                auto one = draw_frame(*file, input, place, options, camera, [&](auto row) { write_row(row); });
                drawn = one ? std::optional(*one) : std::nullopt;
                return one ? std::string() : place + one.error();
            }
            return draw_sheet(*file, input, options, camera, frames, write_row);
        });
    if (!written) {
        const png_failure& failure = written.error();
        std::fprintf(stderr, "rawframe preview: %s%s%s\n", frameio::printable(failure.reading ? input : output).c_str(),
                     failure.foreign ? " " : ": ", failure.why.c_str());
        return 1;
    }
    // Not into the picture's own stream.
    std::FILE* report = written->to_standard_output ? stderr : stdout;
    if (!drawn) {
        std::fprintf(report, "%s: %s, %llu x %llu pictures of %u x %u %s\n", frameio::printable(output).c_str(),
                     frames_of(frames.count()).c_str(), static_cast<unsigned long long>(columns),
                     static_cast<unsigned long long>(rows), width, height, colour ? "sRGB" : "gray");
        return 0;
    }
    const double black = drawn->levels.mean_black();
    if (colour) {
        std::fprintf(report, "%s: %u x %u sRGB, black %.1f, white %.1f, neutral %.3f,%.3f,%.3f\n",
                     frameio::printable(output).c_str(), width, height, black, drawn->levels.white,
                     drawn->camera.neutral[0], drawn->camera.neutral[1], drawn->camera.neutral[2]);
    } else {
        std::fprintf(report, "%s: %u x %u, black %.1f, white %.1f, gamma %.2f\n", frameio::printable(output).c_str(),
                     width, height, black, drawn->levels.white, options.gamma);
    }
    return 0;
}

}  // namespace rawframe
