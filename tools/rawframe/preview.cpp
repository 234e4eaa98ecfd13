#include "preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "frame_file.hpp"
#include "frameio/file_io.hpp"
#include "frameio/row_reader.hpp"
#include "png_writer.hpp"
#include "stop_signals.hpp"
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

struct levels {
    double black;
    double white;
};

// The given level, and the other from the histogram; where the histogram
// gives none apart (a uniform frame), from the format's full range, so that
// the frame shows as its level. Black always ends below white.
levels choose_levels(const preview_options& options, const std::vector<std::uint64_t>& histogram,
                     std::uint64_t pixels)
{
    levels found{level_at(histogram, pixels, clipped_share), level_at(histogram, pixels, 1.0 - clipped_share)};
    if (found.black >= found.white) {
        found = {0, static_cast<double>(histogram.size() - 1)};
    }
    levels chosen{options.black.value_or(found.black), options.white.value_or(found.white)};
    if (chosen.black >= chosen.white) {  // a given level beyond the found other one
        if (options.black) {
            chosen.white = chosen.black + 1;
        } else {
            chosen.black = std::max(0.0, chosen.white - 1);
        }
    }
    return chosen;
}

// Where the PNG goes. A new or regular file is written to a temporary file,
// renamed into place once complete. An existing device or FIFO, or a file
// reached through a symbolic link, is written directly, since a rename would
// replace the device node or the link itself; such a regular file is emptied
// again if writing fails.
class png_destination {
public:
    explicit png_destination(const std::string& path) : path_(path)
    {
        struct stat target {};
        struct stat name {};
        if (::stat(path.c_str(), &target) == 0 && ::lstat(path.c_str(), &name) == 0 &&
            (!S_ISREG(target.st_mode) || S_ISLNK(name.st_mode))) {
            regular_ = S_ISREG(target.st_mode);
            struct stat standard_output {};
            is_standard_output_ = ::fstat(1, &standard_output) == 0 && standard_output.st_dev == target.st_dev &&
                                  standard_output.st_ino == target.st_ino;
            direct_ = frameio::unique_fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular_ ? O_TRUNC : 0)));
            error_ = direct_ ? 0 : errno;
            return;
        }
        temporary_.emplace(path);
        error_ = temporary_->error();
    }

    int fd() const { return temporary_ ? temporary_->fd() : direct_.get(); }
    // Whether the picture goes where standard output goes, as with -o /dev/stdout.
    bool is_standard_output() const { return is_standard_output_; }
    int error() const { return error_; }

    // Once every byte is written: closes the file and moves it into place.
    // 0 on success, otherwise the error number.
    int commit()
    {
        if (!temporary_) {
            return direct_.close() ? 0 : errno;
        }
        return temporary_->close() ? temporary_->move_to(path_, true) : errno;
    }

    // After a failure: nothing partial is left under the name.
    void discard()
    {
        if (direct_ && regular_) {
            static_cast<void>(::ftruncate(direct_.get(), 0));
        }
    }

private:
    std::string path_;
    std::optional<temporary_file> temporary_;  // none: written directly
    frameio::unique_fd direct_;
    bool regular_ = false;
    bool is_standard_output_ = false;
    int error_ = 0;
};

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

    levels chosen{options.black.value_or(0), options.white.value_or(1)};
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
        chosen = choose_levels(options, histogram, pixels);
    }
    const auto [black, white] = chosen;

    // Every possible cell average maps to one gray level.
    std::vector<std::uint8_t> gray_of(kind.max_sample() + 1u);
    for (std::size_t value = 0; value < gray_of.size(); ++value) {
        const double linear = std::clamp((static_cast<double>(value) - black) / (white - black), 0.0, 1.0);
        gray_of[value] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(linear, 1.0 / options.gamma)));
    }

    install_stop_handlers(first_stop_signal::ends_the_run);
    png_destination destination(output);
    if (destination.fd() < 0) {
        std::fprintf(stderr, "rawframe preview: %s: cannot create: %s\n", output.c_str(),
                     std::strerror(destination.error()));
        return 1;
    }
    const std::uint32_t width = kind.geometry.width / options.cell;
    const std::uint32_t height = kind.geometry.height / options.cell;
    bool written = true;
    bool read = true;
    {
        png_writer png(destination.fd(), width, height);
        std::vector<std::uint8_t> pixels(width);
        read = for_each_cell_row(*file, options.cell, [&](std::span<const std::uint32_t> cells) {
            std::transform(cells.begin(), cells.end(), pixels.begin(),
                           [&](std::uint32_t value) { return gray_of[value]; });
            written = png.write_row(pixels) && written;
        });
        written = read && png.finish() && written;
    }
    const int commit_error = read && written ? destination.commit() : 0;
    if (!read || !written || commit_error != 0) {
        destination.discard();
        if (!read) {
            std::fprintf(stderr, "rawframe preview: %s: read error\n", input.c_str());
        } else {
            std::fprintf(stderr, "rawframe preview: %s: cannot write%s%s\n", output.c_str(),
                         commit_error != 0 ? ": " : "", commit_error != 0 ? std::strerror(commit_error) : "");
        }
        return 1;
    }
    // Not into the picture's own stream.
    std::fprintf(destination.is_standard_output() ? stderr : stdout, "%s: %u x %u, black %.1f, white %.1f, gamma %.2f\n",
                 output.c_str(), width, height, black, white, options.gamma);
    return 0;
}

}  // namespace rawframe
