#include "preview.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "frame_file.hpp"
#include "frameio/row_reader.hpp"
#include "png_writer.hpp"
#include "temporary_file.hpp"

namespace rawframe {

namespace {

// Automatic levels clip this share of the darkest and of the brightest pixels.
constexpr double clipped_share = 0.001;

using cell_row_sink = std::function<void(std::span<const std::uint32_t>)>;

// Streams the frame once, averaging each cell x cell block of samples (a whole
// number of colour-mosaic periods, so the mosaic does not show), and hands
// each row of cell averages, rounded down, to `sink`. False if reading failed.
bool for_each_cell_row(const frame_file& file, unsigned cell, const cell_row_sink& sink)
{
    const rawformat::frame_kind& kind = *file.kind;
    const std::size_t width = kind.geometry.width;
    const std::size_t cells = width / cell;
    std::vector<rawformat::sample> samples(width);
    std::vector<std::uint32_t> sums(cells);
    ::lseek(file.fd.get(), 0, SEEK_SET);
    frameio::row_reader rows(file.fd.get(), kind.row_length(), kind.geometry.height);
    unsigned rows_in_cell = 0;
    for (auto row = rows.next(); !row.empty(); row = rows.next()) {
        rawformat::unpack_row(kind, row, width, samples);
        for (std::size_t c = 0; c < cells; ++c) {
            for (unsigned k = 0; k < cell; ++k) {
                sums[c] += samples[c * cell + k];
            }
        }
        if (++rows_in_cell == cell) {
            for (std::uint32_t& sum : sums) {
                sum /= cell * cell;
            }
            sink(sums);
            std::fill(sums.begin(), sums.end(), 0);
            rows_in_cell = 0;
        }
    }
    return !rows.failed();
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

std::string default_output(const std::string& input)
{
    return std::filesystem::path(input).stem().string() + ".png";
}

}  // namespace

int run_preview(const std::string& input, const preview_options& options)
{
    std::string error;
    const std::optional<frame_file> file = open_frame(input, error);
    if (!file || !file->kind) {
        std::fprintf(stderr, "rawframe preview: %s: %s\n", input.c_str(),
                     file ? (describe(*file) + ", not a known frame").c_str() : error.c_str());
        return 1;
    }
    const rawformat::frame_kind& kind = *file->kind;
    const std::string output = options.output.empty() ? default_output(input) : options.output;
    std::error_code same_error;
    if (std::filesystem::equivalent(input, output, same_error)) {
        std::fprintf(stderr, "rawframe preview: %s: is the input\n", output.c_str());
        return 1;
    }

    double black = options.black.value_or(0);
    double white = options.white.value_or(kind.max_sample());
    if (!options.black || !options.white) {
        std::vector<std::uint64_t> histogram(kind.max_sample() + 1u);
        std::uint64_t pixels = 0;
        const bool read = for_each_cell_row(*file, options.cell, [&](std::span<const std::uint32_t> cells) {
            for (const std::uint32_t value : cells) {
                ++histogram[value];
            }
            pixels += cells.size();
        });
        if (!read) {
            std::fprintf(stderr, "rawframe preview: %s: read error\n", input.c_str());
            return 1;
        }
        black = options.black.value_or(level_at(histogram, pixels, clipped_share));
        white = options.white.value_or(level_at(histogram, pixels, 1.0 - clipped_share));
    }
    white = std::max(white, black + 1);

    // Every possible cell average maps to one gray level.
    std::vector<std::uint8_t> gray_of(kind.max_sample() + 1u);
    for (std::size_t value = 0; value < gray_of.size(); ++value) {
        const double linear = std::clamp((static_cast<double>(value) - black) / (white - black), 0.0, 1.0);
        gray_of[value] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(linear, 1.0 / options.gamma)));
    }

    // Written beside the destination and renamed into place once complete.
    std::string temporary = temporary_template(output);
    const int fd = ::mkstemp(temporary.data());
    std::FILE* png_file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (png_file == nullptr) {
        std::fprintf(stderr, "rawframe preview: %s: cannot create\n", output.c_str());
        return 1;
    }
    ::fchmod(fd, 0644);

    const std::uint32_t width = kind.geometry.width / options.cell;
    const std::uint32_t height = kind.geometry.height / options.cell;
    bool written = true;
    {
        png_writer png(png_file, width, height);
        std::vector<std::uint8_t> pixels(width);
        const bool read = for_each_cell_row(*file, options.cell, [&](std::span<const std::uint32_t> cells) {
            std::transform(cells.begin(), cells.end(), pixels.begin(),
                           [&](std::uint32_t value) { return gray_of[value]; });
            written = png.write_row(pixels) && written;
        });
        written = read && png.finish() && written;
    }
    written = std::fclose(png_file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), output.c_str()) != 0) {
        ::unlink(temporary.c_str());
        std::fprintf(stderr, "rawframe preview: %s: cannot write\n", output.c_str());
        return 1;
    }
    std::printf("%s: %u x %u, black %.1f, white %.1f, gamma %.2f\n", output.c_str(), width, height, black, white,
                options.gamma);
    return 0;
}

}  // namespace rawframe
