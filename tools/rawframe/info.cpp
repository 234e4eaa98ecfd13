#include "info.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <vector>

#include "batch_runner.hpp"
#include "rawframe/camera/frame_camera.hpp"
#include "exit_status.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "rawframe/frames/frame_file.hpp"
#include "rawframe/frames/frame_rows.hpp"
#include "rawframe/frames/frame_stream.hpp"
#include "frameio/process/trusted_names.hpp"
#include "frameio/process/stop_signals.hpp"
#include "json.hpp"
#include "png_output.hpp"
#include "frameio/printable.hpp"
#include "rawframe/render/clipping_level.hpp"
#include "rawframe/render/histogram_picture.hpp"
#include "rawframe/render/site_histogram.hpp"

namespace rawframe {

namespace {

struct sample_stats {
    rawformat::sample min = std::numeric_limits<rawformat::sample>::max();
    rawformat::sample max = 0;
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    std::uint64_t clipped = 0;  // samples at or above the clipping level
    top_levels highest;         // where none is given, to find the clipping level

    explicit sample_stats(rawformat::sample largest) : highest(largest) {}

    double mean() const { return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count); }

    // Kept in locals while the row is counted: the row's samples, of the
    // same type as min and max, could otherwise be them as far as the
    // compiler can tell, so every sample would store and reload them.
    void add(std::span<const rawformat::sample> samples, rawformat::sample clip)
    {
        rawformat::sample low = min;
        rawformat::sample high = max;
        std::uint64_t total = sum;
        std::uint64_t at_clip = clipped;
        for (const rawformat::sample s : samples) {
            low = std::min(low, s);
            high = std::max(high, s);
            total += s;
            at_clip += s >= clip ? 1 : 0;
        }
        min = low;
        max = high;
        sum = total;
        clipped = at_clip;
        count += samples.size();
    }
};

// The clipping level a frame's camera gives: its white level when given,
// else the format's largest sample, unless the samples pile up lower.
struct clipping {
    rawformat::sample given;
    bool from_frame;
    std::uint32_t black;  // the highest black level, which a pile must be above
};

// One streaming pass over the frame, counting each sample's level into
// `histogram` too when given, then the clipping level found where the
// camera leaves it to the frame, the samples there counted as clipped. On
// failure, why.
std::string gather_stats(const frame_file& file, const clipping& clip, sample_stats& stats,
                         std::optional<rawformat::sample>& found, site_histogram* histogram = nullptr)
{
    frame_rows rows(file);
    std::uint32_t y = 0;
    for (auto samples = rows.next(); !samples.empty(); samples = rows.next(), ++y) {
        stats.add(samples, clip.given);
        if (clip.from_frame && stats.highest.can_pile_below_largest()) {
            stats.highest.add(samples);
        }
        if (histogram != nullptr) {
            histogram->add_row(samples, y);
        }
    }
    if (rows.failed()) {
        return message(*rows.failed());
    }
    if (clip.from_frame) {
        found = stats.highest.pile_up(clip.black);
        if (found) {
            stats.clipped = stats.highest.at_highest();
        }
    }
    return "";
}

clipping clipping_of(const camera_settings& camera)
{
    return {static_cast<rawformat::sample>(camera.white), camera.white_from_frame,
            *std::max_element(camera.black.begin(), camera.black.end())};
}

// The frame's name in JSON: "12-bit packed" for a known frame, as ever.
std::string json_format(const frame_file& file)
{
    const rawformat::pixel_format format = file.layout->format;
    return file.described ? format_name(format) : std::to_string(format.bits) + "-bit packed";
}

void print_error(const std::string& path, const std::string& error, bool json)
{
    std::fprintf(stderr, "rawframe info: %s: %s\n", frameio::printable(path).c_str(), error.c_str());
    if (json) {
        std::printf("{\"file\":%s,\"error\":%s}\n", json_string(path).c_str(), json_string(error).c_str());
    }
}

// What kept a histogram from being drawn: which file, why, and the status.
struct histogram_failure {
    // The input or the output, whichever the failure is about.
    std::string path;
    std::string why;
    int status;
};

// A histogram drawn: where the picture went, and the sidecar read for it.
struct histogram_drawn {
    png_written picture;
    std::string sidecar;  // empty when none
};

// Gathers `stats` of the frame at `path` and draws its histogram to `output`
// (the name in `directory`) in that one pass.
frameio::expected<histogram_drawn, histogram_failure> draw_histogram(const frame_file& file, int directory,
                                                                     const planned_output& output,
                                                                     const camera_choices& camera,
                                                                     sample_stats& stats,
                                                                     std::optional<rawformat::sample>& found)
{
    const std::string& path = output.input;
    if (const auto batch = settings_for(camera, *file.layout); !batch) {
        return frameio::unexpected{histogram_failure{path, batch.error(), usage_error}};
    }
    // With the frame's sidecar, if it has one.
    const auto this_frame = camera_for_frame(camera, path, *file.layout, file.status);
    if (!this_frame) {
        return frameio::unexpected{histogram_failure{path, message(this_frame.error()), failed}};
    }
    if (!this_frame->ignored.empty()) {
        std::fprintf(stderr, "rawframe info: %s: warning: %s\n", frameio::printable(path).c_str(), this_frame->ignored.c_str());
    }
    const camera_settings* settings = &this_frame->settings;
    site_histogram counts(file.layout->format.bits, settings->cfa);
    const auto written = write_png_output(
        {directory, output.name, this_frame->sources}, file, histogram_picture::width, histogram_picture::height,
        png_pixels::srgb, png_content::flat, [&](const png_row_writer& write_row) {
            if (std::string failure = gather_stats(file, clipping_of(*settings), stats, found, &counts);
                !failure.empty()) {
                return failure;
            }
            const histogram_picture picture(counts, settings->black, found.value_or(settings->white));
            std::vector<std::uint8_t> pixels(std::size_t{3} * histogram_picture::width);
            for (std::uint32_t y = 0; y < histogram_picture::height; ++y) {
                picture.paint_row(y, pixels);
                if (!write_row(pixels)) {
                    break;
                }
            }
            return std::string();
        });
    if (!written) {
        const png_failure& failure = written.error();
        if (failure.foreign) {
            // Told as the frame's, the picture's name leading the reason.
            return frameio::unexpected{
                histogram_failure{path, frameio::printable(output.output.string()) + " " + failure.why, failed}};
        }
        return frameio::unexpected{
            histogram_failure{failure.reading ? path : output.output.string(), failure.why, failed}};
    }
    return histogram_drawn{*written, this_frame->sidecar};
}

// Where each file's histogram goes, in `directory` for -o DIR; none when two
// would go to one place or one over an input, which is told.
std::optional<std::vector<planned_output>> histogram_plans(const std::vector<std::string>& files, int directory,
                                                           const histogram_outputs& histograms)
{
    std::vector<planned_input> plans;
    for (const std::string& path : files) {
        plans.push_back(histograms.directory.empty()
                            ? planned_input{.input = path, .name = histograms.picture, .shown = ""}
                            : planned_input{.input = path, .name = output_name(path, ".histogram.png"),
                                            .shown = histograms.directory});
    }
    if (!histograms.directory.empty() && outputs_collide(directory, plans, "info")) {
        return std::nullopt;
    }
    std::vector<planned_output> outputs;
    for (const planned_input& plan : plans) {
        outputs.push_back(plan.output(0));
    }
    return outputs;
}

// The clipping level info finds where no camera is given.
clipping unknown_camera(const frame_file& file) { return {rawformat::max_sample(file.layout->format), true, 0}; }

// Tells the stream and each of its selected frames' statistics, from a pass
// over each in turn: a line each, or one JSON object with them in an array.
// Status 0, or failed when a frame cannot be read, its line telling why.
int report_stream(const std::string& path, frame_file& file, bool json)
{
    const frame_stream& stream = *file.stream;
    const rawformat::frame_layout& first = stream.first;
    const std::string shown = frameio::printable(path);
    if (json) {
        std::printf("{\"file\":%s,\"format\":\"%s\",\"layout\":\"%s\",\"bits\":%u,\"width\":%u,\"height\":%u,"
                    "\"stride\":%llu,\"offset\":%llu,\"size\":%llu,\"count\":%llu,\"frames\":[",
                    json_string(path).c_str(), json_format(file).c_str(),
                    std::string(rawformat::layout_name(first.format.packing)).c_str(), first.format.bits, first.width,
                    first.height, static_cast<unsigned long long>(first.stride),
                    static_cast<unsigned long long>(first.offset), static_cast<unsigned long long>(file.size()),
                    static_cast<unsigned long long>(stream.frames));
    } else {
        std::printf("%s: stream of %s, %s\n", shown.c_str(), frames_of(stream.frames).c_str(), describe(file).c_str());
    }
    std::string failure;
    for (std::uint64_t number = stream.selected.first; number <= stream.selected.last && failure.empty(); ++number) {
        select_frame(file, number);
        sample_stats stats(rawformat::max_sample(file.layout->format));
        std::optional<rawformat::sample> found;
        failure = gather_stats(file, unknown_camera(file), stats, found);
        if (!failure.empty()) {
            failure = "frame " + std::to_string(number) + ": " + failure;
        } else if (json) {
            std::printf("%s{\"frame\":%llu,\"min\":%u,\"max\":%u,\"mean\":%.3f,\"clipped\":%llu%s}",
                        number == stream.selected.first ? "" : ",", static_cast<unsigned long long>(number),
                        unsigned{stats.min}, unsigned{stats.max}, stats.mean(),
                        static_cast<unsigned long long>(stats.clipped),
                        found ? (",\"white_found\":" + std::to_string(*found)).c_str() : "");
        } else {
            std::printf("%s: frame %llu: min %u, max %u, mean %.3f, clipped %llu\n", shown.c_str(),
                        static_cast<unsigned long long>(number), unsigned{stats.min}, unsigned{stats.max},
                        stats.mean(), static_cast<unsigned long long>(stats.clipped));
            if (found) {
                std::printf("%s: frame %llu: white level %u found where the samples pile up\n", shown.c_str(),
                            static_cast<unsigned long long>(number), unsigned{*found});
            }
        }
    }
    if (json) {
        std::printf("]%s}\n", failure.empty() ? "" : (",\"error\":" + json_string(failure)).c_str());
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "rawframe info: %s: %s\n", shown.c_str(), failure.c_str());
        return failed;
    }
    return 0;
}

}  // namespace

int run_info(const std::vector<std::string>& files, const std::optional<stream_description>& description,
             bool json, const std::optional<histogram_outputs>& histograms)
{
    std::vector<planned_output> outputs;
    // The pictures' directory for -o DIR, opened once; the working directory's
    // names otherwise.
    frameio::unique_fd opened_now;
    int directory = AT_FDCWD;
    if (histograms && !histograms->directory.empty()) {
        if (!histograms->opened) {
            auto opened =
                frameio::open_or_make_directory(AT_FDCWD, histograms->directory.c_str(), frameio::trusted_owners{});
            if (!opened) {
                std::fprintf(stderr, "rawframe info: %s%s\n", frameio::printable(histograms->directory).c_str(),
                             frameio::after_name(opened.error()).c_str());
                return failed;
            }
            opened_now = std::move(*opened);
        }
        directory = histograms->opened ? histograms->opened.get() : opened_now.get();
    }
    if (histograms) {
        auto plans = histogram_plans(files, directory, *histograms);
        if (!plans) {
            return usage_error;
        }
        outputs = std::move(*plans);
        frameio::install_stop_handlers(frameio::first_stop_signal::ends_the_run);
    }
    int status = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        auto file = open_stream(path, description);
        if (!file) {
            print_error(path, message(file.error()), json);
            status = std::max(status, failed);
            continue;
        }
        if (!file->layout && histograms) {
            print_error(path, describe(*file) + ", no frame to draw a histogram of", json);
            status = std::max(status, failed);
            continue;
        }
        if (!file->layout) {
            if (json) {
                std::printf("{\"file\":%s,\"format\":\"unknown\",\"size\":%llu}\n", json_string(path).c_str(),
                            static_cast<unsigned long long>(file->size()));
            } else {
                std::printf("%s: %s\n", frameio::printable(path).c_str(), describe(*file).c_str());
            }
            continue;
        }
        const bool stream = file->stream && file->stream->numbered();
        if (stream) {
            if (const std::string note = ignored_bytes(*file->stream, description->choice); !note.empty()) {
                std::fprintf(stderr, "rawframe info: %s: %s\n", frameio::printable(path).c_str(), note.c_str());
            }
        }
        if (stream && histograms && file->stream->selected.count() > 1) {
            print_error(path, "a stream of " + frames_of(file->stream->selected.count()) +
                                  "; --frame K draws the histogram of one", json);
            status = std::max(status, usage_error);
            continue;
        }
        sample_stats stats(rawformat::max_sample(file->layout->format));
        std::optional<rawformat::sample> found;  // the clipping level, where the samples pile up
        // Not into the histogram's own stream.
        std::FILE* report = stdout;
        std::string sidecar;  // the one read, if any
        if (histograms) {
            const auto drawn = draw_histogram(*file, directory, outputs[i], histograms->camera, stats, found);
            if (!drawn) {
                print_error(drawn.error().path, drawn.error().why, json);
                status = std::max(status, drawn.error().status);
                continue;
            }
            report = drawn->picture.to_standard_output ? stderr : stdout;
            sidecar = drawn->sidecar;
        } else if (stream) {
            if (const int told = report_stream(path, *file, json); told != 0) {
                status = std::max(status, told);
                continue;
            }
        } else if (const std::string failure = gather_stats(*file, unknown_camera(*file), stats, found);
                   !failure.empty()) {
            print_error(path, failure, json);
            status = std::max(status, failed);
            continue;
        }
        // Of a stream, its description: the header before its first frame.
        const rawformat::frame_layout& frame = file->stream ? file->stream->first : *file->layout;
        const bool told = stream && !histograms;  // report_stream has told each frame
        if (json && !told) {
            std::fprintf(report, "{\"file\":%s,\"format\":\"%s\",\"layout\":\"%s\",\"bits\":%u,\"width\":%u,"
                         "\"height\":%u,\"stride\":%llu,\"offset\":%llu,\"size\":%llu,\"min\":%u,\"max\":%u,"
                         "\"mean\":%.3f,\"clipped\":%llu%s}\n",
                         json_string(path).c_str(), json_format(*file).c_str(),
                         std::string(rawformat::layout_name(frame.format.packing)).c_str(), frame.format.bits,
                         frame.width, frame.height, static_cast<unsigned long long>(frame.stride),
                         static_cast<unsigned long long>(frame.offset), static_cast<unsigned long long>(file->size()),
                         unsigned{stats.min}, unsigned{stats.max}, stats.mean(),
                         static_cast<unsigned long long>(stats.clipped),
                         found ? (",\"white_found\":" + std::to_string(*found)).c_str() : "");
        } else if (!told) {
            std::fprintf(report, "%s: %s, min %u, max %u, mean %.3f, clipped %llu\n", frameio::printable(path).c_str(),
                         describe(*file).c_str(), unsigned{stats.min}, unsigned{stats.max}, stats.mean(),
                         static_cast<unsigned long long>(stats.clipped));
            if (found) {
                std::fprintf(report, "%s: white level %u found where the samples pile up\n",
                             frameio::printable(path).c_str(), unsigned{*found});
            }
        }
        // Drawing has read the sidecar already.
        if (!histograms) {
            const auto side = read_sidecar(path, frame.format.bits, file->status.st_uid);
            if (!side) {
                print_error(path, message(side.error()), json);
                status = 1;
            } else if (!side->ignored.empty()) {
                std::fprintf(stderr, "rawframe info: %s: warning: %s\n", frameio::printable(path).c_str(),
                             side->ignored.c_str());
            } else if (side->read) {
                sidecar = side->read->path;
            }
        }
        if (!sidecar.empty() && !json) {
            std::fprintf(report, "%s: camera facts from the sidecar %s\n", frameio::printable(path).c_str(),
                         frameio::printable(sidecar).c_str());
        }
    }
    return status;
}

}  // namespace rawframe
