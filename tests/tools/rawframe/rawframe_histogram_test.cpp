// rawframe info --histogram as a user runs it: the picture, pixel by pixel,
// against a model of what the manual says it shows, one picture per frame,
// and the outputs refused or undone.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "layout_frames.hpp"
#include "netpbm.hpp"
#include "rawframe_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using rawframe_tests::frame_of;
using rawframe_tests::Rawframe;
using test_support::bytes;
using test_support::described_frame;
using test_support::on_path;
using test_support::process_result;
using test_support::rgb_picture;
using test_support::write_file;
using pixel = std::array<std::uint8_t, 3>;

// The picture as the manual lays it out: the level axis, then the piles;
// the marks' heads above three panels, each a plot over a clipped share.
constexpr std::uint32_t axis_columns = 1024;
constexpr std::uint32_t picture_width = 1040;
constexpr std::uint32_t picture_height = 400;
constexpr std::uint32_t pile_left = 1028;
constexpr std::uint32_t plot_rows = 110;
constexpr std::uint8_t dark = 24;
constexpr pixel background{dark, dark, dark};
constexpr pixel track{44, 44, 44};
constexpr pixel level_line{96, 96, 96};
constexpr pixel mark_head{200, 200, 200};
constexpr std::array<pixel, 3> fill{{{232, 64, 64}, {64, 200, 64}, {72, 120, 255}}};
constexpr std::array<pixel, 3> pile_tint{{{255, 176, 176}, {176, 255, 176}, {176, 200, 255}}};

// The first row of panel `p` (red, green, blue) and of its plot.
constexpr std::uint32_t panel_top(std::size_t p)
{
    return 20 + 128 * static_cast<std::uint32_t>(p);
}
// Its plot's last row, where the bars stand.
constexpr std::uint32_t plot_bottom(std::size_t p)
{
    return panel_top(p) + plot_rows - 1;
}

// What the manual says the histogram of `samples`, a frame `width` samples
// wide, shows: counts by column for each colour of the pattern `cfa`
// ("GRBG") of the samples below white, those at or above it piled apart,
// marks at the levels.
class histogram_model {
public:
    histogram_model(const std::vector<std::uint16_t>& samples, std::uint32_t width, unsigned bits,
                    const std::string& cfa, const std::vector<unsigned>& black, unsigned white)
    {
        const std::uint64_t levels = std::uint64_t{1} << bits;
        std::array<std::uint64_t, 3> total{};
        std::array<std::uint64_t, 3> piles{};
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::size_t x = i % width;
            const std::size_t y = i / width;
            const char colour = cfa.at((y % 2) * 2 + x % 2);
            const std::size_t c = colour == 'R' ? 0 : colour == 'G' ? 1 : 2;
            ++total[c];
            if (samples[i] >= white) {
                ++piles[c];
            } else {
                ++columns_[c][samples[i] * axis_columns / levels];
            }
        }
        std::uint64_t tallest = *std::max_element(piles.begin(), piles.end());
        for (const auto& counts : columns_) {
            tallest = std::max(tallest, *std::max_element(counts.begin(), counts.end()));
        }
        const auto rows_of = [&](std::uint64_t n) {
            return n == 0 ? 0.0
                          : std::max(1.0, std::round(plot_rows * std::log(1.0 + static_cast<double>(n)) /
                                                     std::log(1.0 + static_cast<double>(tallest))));
        };
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::uint32_t x = 0; x < axis_columns; ++x) {
                heights_[c][x] = rows_of(columns_[c][x]);
            }
            pile_heights_[c] = rows_of(piles[c]);
            // ceil(share * 1024), in whole numbers.
            clipped_columns_[c] = total[c] == 0 ? 0 : (piles[c] * axis_columns + total[c] - 1) / total[c];
        }
        // Three columns about the level's, whole within the axis; the bar
        // beside the head towards the unclipped levels.
        const auto mark = [&](unsigned level, bool is_black) {
            const auto column = static_cast<long>(level * axis_columns / levels);
            const long left = std::clamp(column - 1, 0L, long{axis_columns} - 3);
            for (long x = left; x < left + 3; ++x) {
                marked_[static_cast<std::size_t>(x)] = true;
            }
            const long bar_left = is_black ? left + 3 : left - 24;
            for (long x = std::max(bar_left, 0L); x < std::min(bar_left + 24, long{axis_columns}); ++x) {
                mark_bar_[static_cast<std::size_t>(x)] = true;
            }
        };
        for (const unsigned level : black) {
            mark(level, true);
        }
        mark(white, false);
    }

    pixel at(std::uint32_t x, std::uint32_t y) const
    {
        const bool on_axis = x < axis_columns;
        if (y < 16) {
            const bool lit = on_axis && (marked_[x] || (y >= 6 && y < 10 && mark_bar_[x]));
            return lit ? mark_head : background;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            if (y >= panel_top(c) && y <= plot_bottom(c)) {
                const double rows_up = plot_bottom(c) - y + 1;
                if (on_axis) {
                    return heights_[c][x] >= rows_up ? fill[c] : marked_[x] ? level_line : background;
                }
                if (x >= pile_left) {
                    return pile_heights_[c] >= rows_up ? pile_tint[c] : track;
                }
                return background;
            }
            // The share, 2 rows below the plot, 12 rows tall.
            if (y >= plot_bottom(c) + 3 && y < plot_bottom(c) + 15) {
                if (!on_axis) {
                    return background;
                }
                return x >= axis_columns - clipped_columns_[c] ? fill[c] : track;
            }
        }
        return background;
    }

    // Where the picture differs from the model first, or "".
    std::string first_difference(const rgb_picture& picture) const
    {
        if (picture.width != picture_width || picture.height != picture_height) {
            return "a picture of " + std::to_string(picture.width) + " x " + std::to_string(picture.height);
        }
        for (std::uint32_t y = 0; y < picture_height; ++y) {
            for (std::uint32_t x = 0; x < picture_width; ++x) {
                if (picture.at(x, y) != at(x, y)) {
                    return "at x " + std::to_string(x) + ", y " + std::to_string(y) + ": " +
                           ::testing::PrintToString(picture.at(x, y)) + ", expected " +
                           ::testing::PrintToString(at(x, y));
                }
            }
        }
        return "";
    }

private:
    std::array<std::array<std::uint64_t, axis_columns>, 3> columns_{};
    std::array<std::array<double, axis_columns>, 3> heights_{};
    std::array<double, 3> pile_heights_{};
    std::array<std::uint64_t, 3> clipped_columns_{};
    std::array<bool, axis_columns> marked_{};
    std::array<bool, axis_columns> mark_bar_{};
};

class RawframeHistogram : public Rawframe {
protected:
    void SetUp() override
    {
        if (!on_path("pngtopnm")) {
            GTEST_SKIP() << "netpbm's pngtopnm is not installed";
        }
    }

    // `png` decoded, or an empty picture.
    rgb_picture decoded(const std::string& png) const
    {
        return test_support::decode_with_pngtopnm(file(png)).value_or(rgb_picture{});
    }

    // rawframe info with the description of `frame` after `args`.
    process_result info(const described_frame& frame, std::vector<std::string> args) const
    {
        args.insert(args.begin(), "info");
        const std::vector<std::string> description = frame.options();
        args.insert(args.end(), description.begin(), description.end());
        return rawframe(args);
    }
};

// Each site of the 2 x 2 pattern at its own level, row by row, but for a few
// samples elsewhere, each one at a level of its own.
struct sites_frame {
    described_frame frame;
    std::array<std::uint16_t, 4> site_levels;
    std::vector<std::pair<std::size_t, std::uint16_t>> odd_ones;  // sample index, level

    std::vector<std::uint16_t> samples() const
    {
        std::vector<std::uint16_t> values(std::size_t{frame.width} * frame.height);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = site_levels[(i / frame.width % 2) * 2 + i % frame.width % 2];
        }
        for (const auto& [index, level] : odd_ones) {
            values.at(index) = level;
        }
        return values;
    }
};

TEST_F(RawframeHistogram, BarsStandAtTheLevelsOfEachColourAndNowhereElse)
{
    struct picture_case {
        const char* name;
        sites_frame frame;
        std::string cfa;  // as the pattern is given and as the model reads it
        std::vector<unsigned> black;
        unsigned white;
        std::vector<std::string> camera;  // the options that say so, none for the defaults
        std::string sidecar{};            // frame.raw.profile, none when empty
    };
    using rawformat::layout;
    const picture_case cases[] = {
        // Four levels a column; one red sample above white and one blue at
        // it, clipped, and one green sample alone at its level: the shortest
        // bar. The greens of both rows of the pattern differ.
        {"12-bit GRBG",
         {{{layout::u16le, 12}, 64, 32}, {1000, 2000, 3000, 1500}, {{1, 4095}, {64, 4000}, {130, 700}}},
         "GRBG",
         {64},
         4000,
         {"--cfa", "GRBG", "--black", "64", "--white", "4000"}},
        // A level a column; four blacks, one per site; the defaults: RGGB,
        // white at the largest sample, which every blue sample is.
        {"10-bit RGGB, four blacks",
         {{{layout::mipi, 10}, 32, 16, 3, 5}, {100, 512, 513, 1023}, {}},
         "RGGB",
         {16, 32, 48, 64},
         1023,
         {"--black", "16,32,48,64"}},
        // Marks near the top, the black one's bar cut at the axis; the
        // greens all clipped, a pile taller than any column, which sets the
        // scale; one red sample at white, in the pile.
        {"10-bit, levels near the top",
         {{{layout::u16le, 10}, 32, 16}, {1012, 1020, 1021, 5}, {{0, 1015}}},
         "RGGB",
         {1010},
         1015,
         {"--black", "1010", "--white", "1015"}},
        // 64 levels a column, from the top of the range down; an odd width
        // and height, so that the last column and row hold fewer sites.
        {"16-bit BGGR, odd size",
         {{{layout::u16be, 16}, 9, 5}, {65535, 64, 63, 0}, {{0, 128}}},
         "BGGR",
         {0},
         65535,
         {"--cfa", "bggr"}},
        {"14-bit GBRG from a profile",
         {{{layout::msb16le, 14}, 16, 8}, {16383, 8191, 4096, 2}, {}},
         "GBRG",
         {512},
         16000,
         {"--profile", "camera.profile"}},
        // The frame's sidecar over the profile, the command line over both.
        {"14-bit from a sidecar",
         {{{layout::msb16le, 14}, 16, 8}, {16383, 8191, 4096, 2}, {}},
         "RGGB",
         {1024},
         15000,
         {"--profile", "camera.profile", "--white", "15000"},
         "cfa = RGGB\nblack = 1024\nwhite = 14000\n"},
    };
    const std::string profile = "cfa = GBRG\nblack = 512\nwhite = 16000\n";
    write_file(file("camera.profile"), bytes(profile.begin(), profile.end()));
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint16_t> samples = c.frame.samples();
        write_file(file("frame.raw"), test_support::frame_file_of(c.frame.frame, samples));
        std::filesystem::remove(file("frame.raw.profile"));
        if (!c.sidecar.empty()) {
            write_file(file("frame.raw.profile"), bytes(c.sidecar.begin(), c.sidecar.end()));
        }
        std::vector<std::string> args{"frame.raw", "--histogram", "frame.png"};
        args.insert(args.end(), c.camera.begin(), c.camera.end());
        const process_result result = info(c.frame.frame, args);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_EQ(result.output.rfind("frame.raw: ", 0), 0u) << result.output;  // the statistics as ever
        const histogram_model model(samples, c.frame.frame.width, c.frame.frame.format.bits, c.cfa, c.black,
                                    c.white);
        EXPECT_EQ(model.first_difference(decoded("frame.png")), "");
        EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
    }
}

// Two frames, each drawn to DIR/<name>.histogram.png, as the batch commands
// name their outputs, whatever the directories they come from; the
// statistics of each are printed in order.
TEST_F(RawframeHistogram, EachFrameGetsItsOwnPictureInTheOutputDirectory)
{
    fs::create_directories(file("a"));
    fs::create_directories(file("out"));
    write_file(file("a/dim.raw"), frame_of(test_support::small_frame, 12, 400));
    write_file(file("bright.crw"), frame_of(test_support::small_frame, 10, 1000));
    // A private sidecar's frame gets a private picture.
    write_file(file("a/dim.raw.profile"), test_support::text_bytes("iso = 100\n"));
    fs::permissions(file("a/dim.raw.profile"), fs::perms(0600));
    const process_result result =
        rawframe({"info", "a/dim.raw", "bright.crw", "-o", "out"}, {"sh", "-c", "umask 022 && exec \"$@\"", "sh"});
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(fs::status(file("out/dim.histogram.png")).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(file("out/bright.histogram.png")).permissions(), fs::perms(0644));
    EXPECT_EQ(result.output.rfind("a/dim.raw: 12-bit packed 3720 x 2772, min 400, max 400", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("\nbright.crw: 10-bit packed 3720 x 2772, min 1000, max 1000"), std::string::npos)
        << result.output;
    const std::size_t samples = std::size_t{test_support::small_frame.width} * test_support::small_frame.height;
    struct drawn {
        const char* png;
        std::uint32_t column;  // of the one level, every colour's bar there
    };
    for (const drawn& d : {drawn{"out/dim.histogram.png", 400 / 4}, drawn{"out/bright.histogram.png", 1000}}) {
        SCOPED_TRACE(d.png);
        const rgb_picture picture = decoded(d.png);
        ASSERT_EQ(picture.width, picture_width);
        // The greens, half the samples, stand the plot's full height; red
        // and blue, a quarter each, a little lower.
        const auto quarter_rows = static_cast<std::uint32_t>(
            std::lround(plot_rows * std::log(1.0 + samples / 4.0) / std::log(1.0 + samples / 2.0)));
        for (std::size_t c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            for (std::uint32_t x = 0; x < picture_width; ++x) {
                // The lines of black at 0 and white at the largest sample,
                // three columns each; nothing clipped, the piles empty.
                const pixel beside = x < 3 || (x >= axis_columns - 3 && x < axis_columns) ? level_line
                                     : x >= pile_left                                    ? track
                                                                                         : background;
                EXPECT_EQ(picture.at(x, plot_bottom(c)), x == d.column ? fill[c] : beside) << x;
            }
            const std::uint32_t rows = c == 1 ? plot_rows : quarter_rows;
            EXPECT_EQ(picture.at(d.column, plot_bottom(c) + 1 - rows), fill[c]);
            EXPECT_EQ(picture.at(d.column, plot_bottom(c) - rows), background);
        }
    }
    EXPECT_EQ(test_support::names_starting_with(file("out"), "").size(), 2u);
}

TEST_F(RawframeHistogram, RefusedOrFailedPicturesLeaveNothingAndTheInputWhole)
{
    const described_frame frame{{rawformat::layout::u16le, 10}, 8, 4};
    std::vector<std::uint16_t> values(32, 200);
    write_file(file("frame.raw"), test_support::frame_file_of(frame, values));
    values[13] = 1024;  // above 10 bits, found only as the frame is read
    write_file(file("high.raw"), test_support::frame_file_of(frame, values));
    write_file(file("odd.bin"), bytes(100));
    fs::create_directories(file("x"));
    fs::create_directories(file("y"));
    write_file(file("x/same.raw"), test_support::frame_file_of(frame, values));
    write_file(file("y/same.raw"), test_support::frame_file_of(frame, values));
    write_file(file("frame.histogram.png"), {'o', 'l', 'd'});
    const bytes input = test_support::read_file(file("frame.raw"));
    write_file(file("ten.crw"), frame_of(test_support::small_frame, 10, 0));
    struct refusal {
        std::vector<std::string> args;
        int status;
        const char* told;
        bool described = true;  // the description follows the arguments
    };
    const refusal refusals[] = {
        {{"frame.raw", "--histogram", "frame.raw"}, 1, "rawframe info: frame.raw: is the input"},
        {{"frame.raw", "--histogram", "no-such-dir/frame.png"}, 1,
         "rawframe info: no-such-dir/frame.png: cannot create: No such file or directory"},
        {{"frame.raw", "--histogram", "/dev/full"}, 1,
         "rawframe info: /dev/full: cannot write: No space left on device"},
        {{"high.raw", "--histogram", "high.png"}, 1, "high.raw: a sample above 1023, the largest 10-bit one"},
        // Levels the frame's depth cannot hold: told before it is read
        // when the description gives the depth, once the frame is known by
        // its size otherwise.
        {{"frame.raw", "--histogram", "frame.png", "--white", "4095"}, 2, "--white '4095'"},
        {{"ten.crw", "--histogram", "ten.png", "--white", "4095"}, 2, "ten.crw: white level 4095 is above 1023", false},
        {{"odd.bin", "--histogram", "odd.png"}, 1, "odd.bin: unknown (100 bytes), no frame to draw a histogram of",
         false},
        // Another input's picture would go over this one, or two onto one.
        {{"frame.raw", "frame.histogram.png", "-o", "."}, 2, "./frame.histogram.png is an input and an output"},
        {{"x/same.raw", "y/same.raw", "-o", "."}, 2, "x/same.raw and y/same.raw would both be written to"},
        // Options that make no sense without a picture, or name none.
        {{"frame.raw", "--black", "1"}, 2, "the camera options are for --histogram or -o"},
        {{"frame.raw", "high.raw", "--histogram", "both.png"}, 2, "-o DIR draws each of several"},
        {{"frame.raw", "--histogram", "frame.png", "-o", "."}, 2, "excludes"},
        {{"frame.raw", "-o", "no-such-dir/deeper"}, 2, "no-such-dir/deeper"},
        {{"frame.raw", "--histogram", ""}, 2, "--histogram"},
        {{"frame.raw", "--histogram", "frame.png", "--cfa", "RGBG"}, 2, "RGBG"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        std::vector<std::string> args = r.args;
        args.insert(args.begin(), "info");
        const process_result refused = r.described ? info(frame, r.args) : rawframe(args);
        EXPECT_EQ(refused.exit_status, r.status) << refused.errors;
        EXPECT_NE(refused.errors.find(r.told), std::string::npos) << refused.errors;
        EXPECT_EQ(refused.output, "");
    }
    EXPECT_EQ(test_support::read_file(file("frame.raw")), input);
    EXPECT_EQ(test_support::read_file(file("frame.histogram.png")), bytes({'o', 'l', 'd'}));
    for (const char* never : {"frame.png", "high.png", "ten.png", "odd.png", "both.png", "same.histogram.png"}) {
        EXPECT_FALSE(fs::exists(file(never))) << never;
    }
    EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
}

// A picture sent to standard output takes it whole; the statistics go to
// standard error.
TEST_F(RawframeHistogram, APictureOnStandardOutputSendsTheStatisticsAside)
{
    write_file(file("frame.raw"), frame_of(test_support::small_frame, 12, 0));
    fs::create_symlink("/proc/self/fd/1", file("stdout.png"));
    const process_result result = rawframe({"info", "frame.raw", "--histogram", "stdout.png"});
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.errors.rfind("frame.raw: 12-bit packed 3720 x 2772, min 0, max 0", 0), 0u) << result.errors;
    write_file(file("piped.png"), bytes(result.output.begin(), result.output.end()));
    EXPECT_EQ(decoded("piped.png").at(0, plot_bottom(1)), fill[1]);
}

TEST_F(RawframeHistogram, StoppedBySignalsLeavesNoPictureAndDiesByThem)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot slow the run down";
    }
    write_file(file("frame.raw"), frame_of(test_support::small_frame, 12, 100));
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(signal);
        expect_signal_leaves_nothing({"info", "frame.raw", "--histogram", "frame.png"}, signal, "frame.png");
    }
}

}  // namespace
