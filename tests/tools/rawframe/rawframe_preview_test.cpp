// rawframe preview as a user runs it: the picture's size, levels and colours,
// the files it writes and how it fails or stops.

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel_settings.hpp"
#include "layout_frames.hpp"
#include "layout_model.hpp"
#include "netpbm.hpp"
#include "output_modes.hpp"
#include "rawframe_fixture.hpp"
#include "sample_scene.hpp"

namespace {

namespace fs = std::filesystem;
using rawframe_tests::frame_of;
using rawframe_tests::raw12to10_path;
using rawframe_tests::Rawframe;
using rawframe_tests::rawframe_path;
using test_support::bytes;
using test_support::large_frame;
using test_support::on_path;
using test_support::process_result;
using test_support::read_file;
using test_support::small_frame;
using test_support::write_file;

struct png_image_data {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;  // as stored: 1 gray, 3 RGB
    bytes pixels;  // as asked for: one byte a pixel, or three
};

// Decodes with libpng's simplified reader, as PNG_FORMAT_GRAY or
// PNG_FORMAT_RGB, and says what the file itself holds.
png_image_data read_png(const fs::path& path, std::uint32_t format = PNG_FORMAT_GRAY)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_data data;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return data;
    }
    data.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    image.format = format;
    data.width = image.width;
    data.height = image.height;
    data.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, data.pixels.data(), 0, nullptr) == 0) {
        data.pixels.clear();
    }
    return data;
}

// The types of a PNG file's chunks in file order, read from its bytes.
std::vector<std::string> png_chunks(const fs::path& path)
{
    const bytes file = read_file(path);
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        types.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        at += 12 + length;
    }
    return types;
}

TEST_F(Rawframe, PreviewHasCellSizeAndLevels)
{
    // The top half of the rows black, the bottom half clipped white.
    const std::size_t samples = std::size_t{small_frame.width} * small_frame.height;
    std::vector<std::uint16_t> values(samples, 0);
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(samples / 2), values.end(), 4095);
    write_file(file("halves.raw"), layout_model::pack(values, 12));

    const process_result result = rawframe({"preview", "halves.raw", "--gray", "--auto-levels"});
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output, "halves.png: 1860 x 1386, black 0.0, white 4095.0, gamma 2.20\n");
    const png_image_data png = read_png(file("halves.png"));
    EXPECT_EQ(png.channels, 1u);
    const std::vector<std::string> chunks = png_chunks(file("halves.png"));
    EXPECT_EQ(std::find(chunks.begin(), chunks.end(), "sRGB"), chunks.end());
    ASSERT_EQ(png.width, small_frame.width / 2);
    ASSERT_EQ(png.height, small_frame.height / 2);
    ASSERT_EQ(png.pixels.size(), std::size_t{png.width} * png.height);
    EXPECT_EQ(png.pixels.front(), 0);
    EXPECT_EQ(png.pixels.back(), 255);
    EXPECT_TRUE(hidden_files(dir_).empty());

    // In colour the clipped half is white; nothing unclipped is above black
    // to balance on, so the camera's neutral stays, and the user is told.
    const process_result colour = rawframe({"preview", "halves.raw", "-o", "colour.png", "--wb", "gray-world"});
    ASSERT_EQ(colour.exit_status, 0) << colour.errors;
    EXPECT_NE(colour.errors.find("keeping the camera's neutral"), std::string::npos) << colour.errors;
    const png_image_data rgb = read_png(file("colour.png"), PNG_FORMAT_RGB);
    ASSERT_EQ(rgb.pixels.size(), png.pixels.size() * 3);
    EXPECT_EQ(bytes(rgb.pixels.begin(), rgb.pixels.begin() + 3), bytes(3, 0));
    EXPECT_EQ(bytes(rgb.pixels.end() - 3, rgb.pixels.end()), bytes(3, 255));

    // Set levels and gamma: mid-gray stays mid-gray with a gamma of 1.
    write_file(file("gray.crw"), frame_of(large_frame, 10, 512));
    const process_result gray =
        rawframe({"preview", "gray.crw", "-o", "gray.png", "--gray", "--black", "0", "--white", "1023", "--gamma",
                  "1", "--cell", "8"});
    ASSERT_EQ(gray.exit_status, 0) << gray.errors;
    const png_image_data small = read_png(file("gray.png"));
    EXPECT_EQ(small.width, large_frame.width / 8);
    EXPECT_EQ(small.height, large_frame.height / 8);
    EXPECT_EQ(small.pixels.at(0), 128);  // 255 * 512 / 1023, rounded

    // A level the frame's depth cannot have.
    const process_result too_white = rawframe({"preview", "gray.crw", "--white", "4095"});
    EXPECT_EQ(too_white.exit_status, 2);
    EXPECT_NE(too_white.errors.find("white level 4095 is above 1023"), std::string::npos) << too_white.errors;

    write_file(file("odd.bin"), bytes(100));
    EXPECT_EQ(rawframe({"preview", "odd.bin"}).exit_status, 1);
    EXPECT_FALSE(fs::exists(file("odd.png")));
    EXPECT_FALSE(fs::exists(file("gray.png.png")));
}

// Previews of the sample frame, whose chart colours and camera are known.
class RawframeColour : public Rawframe {
protected:
    using rgb = sample_scene::rgb;

    // The sample frame, mosaicked in `phase`, as `name`.
    void make_sample(const std::string& name, const std::string& phase) const
    {
        const process_result made = test_support::run({MAKE_SAMPLE_FRAME, name, "small", phase}, dir_);
        ASSERT_EQ(made.exit_status, 0) << made.errors;
    }

    // Colour preview of `frame` to `png` with `options`; its RGB pixels.
    png_image_data preview(const std::string& frame, const std::string& png, std::vector<std::string> options) const
    {
        options.insert(options.begin(), {"preview", frame, "-o", png});
        const process_result result = rawframe(options);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        return read_png(file(png), PNG_FORMAT_RGB);
    }

    // The sample camera's profile, whose 12-bit levels are scaled to the frame's depth.
    static std::vector<std::string> sample_camera() { return {"--profile", SAMPLE_CAMERA_PROFILE}; }

    // The mean 8-bit colour of `area` of the picture.
    static rgb mean_in(const png_image_data& png, const sample_scene::area& area)
    {
        const auto left = static_cast<std::uint32_t>(area.left * png.width);
        const auto right = static_cast<std::uint32_t>(area.right * png.width);
        const auto top = static_cast<std::uint32_t>(area.top * png.height);
        const auto bottom = static_cast<std::uint32_t>(area.bottom * png.height);
        rgb sum{};
        for (std::uint32_t y = top; y < bottom; ++y) {
            for (std::uint32_t x = left; x < right; ++x) {
                for (std::size_t c = 0; c < 3; ++c) {
                    sum[c] += png.pixels.at((std::size_t{y} * png.width + x) * 3 + c);
                }
            }
        }
        const double count = static_cast<double>(right - left) * (bottom - top);
        return {sum[0] / count, sum[1] / count, sum[2] / count};
    }

    // The 8-bit sRGB encoding of linear sRGB.
    static rgb encoded(const rgb& linear)
    {
        rgb out{};
        for (std::size_t c = 0; c < 3; ++c) {
            const double v = linear[c];
            out[c] = 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
        }
        return out;
    }

    // The largest difference, over every patch and channel, from the chart.
    static double chart_error(const png_image_data& png)
    {
        double worst = 0;
        for (std::size_t i = 0; i < sample_scene::chart.size(); ++i) {
            const rgb seen = mean_in(png, middle_of(i));
            const rgb known = encoded(sample_scene::chart[i].colour);
            for (std::size_t c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(seen[c] - known[c]));
            }
        }
        return worst;
    }

    // The most any pixel in `area` strays from gray: max(R, G, B) - min(R, G, B).
    static int colour_cast(const png_image_data& png, const sample_scene::area& area)
    {
        int worst = 0;
        for (auto y = static_cast<std::uint32_t>(area.top * png.height); y < area.bottom * png.height; ++y) {
            for (auto x = static_cast<std::uint32_t>(area.left * png.width); x < area.right * png.width; ++x) {
                const std::uint8_t* p = &png.pixels.at((std::size_t{y} * png.width + x) * 3);
                worst = std::max(worst, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
            }
        }
        return worst;
    }

    // The middle half of a patch, away from the cells its edges cross.
    static sample_scene::area middle_of(std::size_t patch)
    {
        const sample_scene::area a = sample_scene::patch_area(patch);
        const double x = (a.right - a.left) / 4;
        const double y = (a.bottom - a.top) / 4;
        return {a.left + x, a.top + y, a.right - x, a.bottom - y};
    }

    static sample_scene::area light_area(const png_image_data& png)
    {
        using namespace sample_scene;
        const double half_width = light_radius * png.height / png.width;
        return {light_x - half_width, light_y - light_radius, light_x + half_width, light_y + light_radius};
    }

    // Within this many 8-bit levels of the chart: noise averaged over a
    // patch, and rounding, are well under one level.
    static constexpr double chart_tolerance = 1;
};

TEST_F(RawframeColour, ChartComesOutInItsColoursOnlyWithTheRightPhase)
{
    // For each phase, a misreading that swaps red and blue, and one that
    // shifts the mosaic by a column.
    struct phase_case {
        const char* phase;
        const char* swapped;
        const char* shifted;
    };
    for (const phase_case& p : {phase_case{"RGGB", "BGGR", "GRBG"}, phase_case{"BGGR", "RGGB", "GBRG"},
                                phase_case{"GRBG", "GBRG", "RGGB"}, phase_case{"GBRG", "GRBG", "BGGR"}}) {
        SCOPED_TRACE(p.phase);
        make_sample("frame.raw", p.phase);
        std::vector<std::string> options = sample_camera();
        options.insert(options.end(), {"--cfa", p.phase});
        const png_image_data right = preview("frame.raw", "right.png", options);
        ASSERT_EQ(right.width, small_frame.width / 2);
        ASSERT_EQ(right.pixels.size(), std::size_t{right.width} * right.height * 3);
        EXPECT_EQ(right.channels, 3u);
        EXPECT_LE(chart_error(right), chart_tolerance);

        // The light: white where it clips, and neutral (never magenta) in the
        // ring where only some sites clip and on its way down to the backdrop,
        // give or take the few levels that its slope makes between the sites
        // of a cell.
        const sample_scene::area light = light_area(right);
        const std::size_t centre = (static_cast<std::size_t>(sample_scene::light_y * right.height) * right.width +
                                    static_cast<std::size_t>(sample_scene::light_x * right.width)) * 3;
        EXPECT_EQ(std::vector<std::uint8_t>(right.pixels.begin() + centre, right.pixels.begin() + centre + 3),
                  std::vector<std::uint8_t>(3, 255));
        EXPECT_LE(colour_cast(right, light), 8);

        for (const char* wrong : {p.swapped, p.shifted}) {
            options.back() = wrong;
            EXPECT_GT(chart_error(preview("frame.raw", "wrong.png", options)), 60) << wrong;
        }
    }
}

TEST_F(RawframeColour, IsAnSrgbPngThatOtherDecodersReadAlike)
{
    make_sample("frame.raw", "RGGB");
    const png_image_data png = preview("frame.raw", "frame.png", sample_camera());
    const std::vector<std::string> chunks = png_chunks(file("frame.png"));
    const auto srgb = std::find(chunks.begin(), chunks.end(), "sRGB");
    EXPECT_TRUE(srgb < std::find(chunks.begin(), chunks.end(), "IDAT")) << ::testing::PrintToString(chunks);
    if (!test_support::on_path("pngtopnm")) {
        GTEST_SKIP() << "netpbm's pngtopnm is not installed";
    }
    // netpbm's own decoder: the same size and pixels.
    const std::optional<test_support::rgb_picture> netpbm = test_support::decode_with_pngtopnm(file("frame.png"));
    ASSERT_TRUE(netpbm.has_value());
    EXPECT_EQ(netpbm->width, png.width);
    EXPECT_EQ(netpbm->height, png.height);
    EXPECT_TRUE(netpbm->pixels == png.pixels);
}

TEST_F(RawframeColour, WhiteBalanceFromTheNeutralOrTheFrame)
{
    make_sample("frame.raw", "RGGB");
    const sample_scene::area mid_gray = middle_of(15);
    ASSERT_STREQ(sample_scene::chart[15].name, "mid gray");

    // Without the camera's neutral the grays turn green.
    std::vector<std::string> unbalanced_options = sample_camera();
    unbalanced_options.insert(unbalanced_options.end(), {"--neutral", "1,1,1"});
    const png_image_data unbalanced = preview("frame.raw", "unbalanced.png", unbalanced_options);
    const rgb cast = mean_in(unbalanced, mid_gray);
    EXPECT_GT(cast[1] - cast[0], 20);
    EXPECT_GT(cast[1] - cast[2], 20);

    // The scene averages to gray, so balancing on the frame finds the neutral
    // within a few levels.
    std::vector<std::string> gray_world_options = sample_camera();
    gray_world_options.insert(gray_world_options.end(), {"--wb", "gray-world"});
    const png_image_data balanced = preview("frame.raw", "balanced.png", gray_world_options);
    for (std::size_t patch = 12; patch < 18; ++patch) {
        const rgb mean = mean_in(balanced, middle_of(patch));
        EXPECT_LE(std::max({mean[0], mean[1], mean[2]}) - std::min({mean[0], mean[1], mean[2]}), 6)
            << sample_scene::chart[patch].name;
    }

    // Histogram levels, the same as the grayscale picture's.
    const process_result gray = rawframe({"preview", "frame.raw", "-o", "gray.png", "--gray", "--auto-levels"});
    const process_result colour = rawframe({"preview", "frame.raw", "-o", "colour.png", "--auto-levels"});
    const auto levels = [](const std::string& line) { return line.substr(line.find("black"), 25); };
    ASSERT_EQ(gray.exit_status, 0) << gray.errors;
    ASSERT_EQ(colour.exit_status, 0) << colour.errors;
    EXPECT_EQ(levels(colour.output), levels(gray.output));
    EXPECT_EQ(levels(colour.output).rfind("black 1", 0), 0u) << colour.output;  // not the camera's 0

    // The same chart from the frame converted to 10 bits: the camera's white
    // level becomes 1023 with the frame.
    ASSERT_EQ(test_support::run({raw12to10_path(), "frame.raw"}, dir_).exit_status, 0);
    EXPECT_LE(chart_error(preview("out.crw", "ten.png", sample_camera())), 2 * chart_tolerance);
}

// With no colour facts at all, the frame's own balance keeps the grays near
// neutral, where --wb none leaves them green; a frame shifted up to 16 bits
// clips at 65520, and its clipped light is drawn white.
TEST_F(RawframeColour, WithoutAProfileTheFrameGivesItsBalanceAndClippingLevel)
{
    make_sample("frame.raw", "RGGB");
    const auto largest_cast = [&](const png_image_data& png) {
        double cast = 0;
        for (std::size_t patch = 12; patch < 17; ++patch) {
            const rgb mean = mean_in(png, middle_of(patch));
            cast = std::max(cast, std::max({mean[0], mean[1], mean[2]}) - std::min({mean[0], mean[1], mean[2]}));
        }
        return cast;
    };
    EXPECT_LE(largest_cast(preview("frame.raw", "own.png", {})), 15);
    EXPECT_GT(largest_cast(preview("frame.raw", "none.png", {"--wb", "none"})), 40);

    ASSERT_EQ(rawframe({"convert", "--to", "u16le:16", "-o", "up", "frame.raw"}).exit_status, 0);
    const std::vector<std::string> description{"--layout", "u16le", "--bits", "16", "--size", "3720x2772"};
    std::vector<std::string> args{"preview", "up/frame.raw", "-o", "up.png"};
    args.insert(args.end(), description.begin(), description.end());
    const process_result result = rawframe(args);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_NE(result.errors.find("rawframe preview: up/frame.raw: white level 65520 found where the samples pile up\n"),
              std::string::npos)
        << result.errors;
    const png_image_data up = read_png(file("up.png"), PNG_FORMAT_RGB);
    const auto x = static_cast<std::size_t>(up.width * sample_scene::light_x);
    const auto y = static_cast<std::size_t>(up.height * sample_scene::light_y);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(up.pixels.at((y * up.width + x) * 3 + c), 255) << "channel " << c;
    }
}

// A described 16-bit frame, padded, through the gray picture: white at its
// own largest sample, left half dark, right half bright. Odd sizes and a
// u16 word above its bits are refused, nothing written.
TEST_F(Rawframe, PreviewsDescribedFramesAtTheirDepth)
{
    const test_support::described_frame frame{{rawformat::layout::u16be, 16}, 8, 4, 6, 2};
    std::vector<std::uint16_t> values(32, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = i % 8 < 4 ? 0 : 65535;
    }
    write_file(file("frame.raw"), test_support::frame_file_of(frame, values));
    std::vector<std::string> args{"preview", "frame.raw", "--gray"};
    const std::vector<std::string> description = frame.options();
    args.insert(args.end(), description.begin(), description.end());
    const process_result result = rawframe(args);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output, "frame.png: 4 x 2, black 0.0, white 65535.0, gamma 2.20\n");
    const png_image_data png = read_png(file("frame.png"));
    EXPECT_EQ(png.pixels, bytes({0, 0, 255, 255, 0, 0, 255, 255}));

    const test_support::described_frame twelve{{rawformat::layout::u16le, 12}, 8, 4};
    std::vector<std::uint16_t> high(32, 4095);
    high[13] = 4096;
    write_file(file("high.raw"), test_support::frame_file_of(twelve, high));
    write_file(file("odd.raw"), bytes(8 * 3 * 2));
    struct refusal {
        std::vector<std::string> args;
        int status;
        const char* told;
    };
    const refusal refusals[] = {
        {{"preview", "odd.raw", "--layout", "u16le", "--bits", "16", "--size", "8x3"}, 2,
         "odd.raw: a frame of 8 x 3 samples: preview needs an even width and height"},
        {{"preview", "odd.raw", "--layout", "u16le", "--bits", "16", "--size", "8x3", "--cell", "4"}, 2,
         "preview needs an even width and height"},
        {{"preview", "high.raw", "--layout", "u16le", "--bits", "12", "--size", "8x4"}, 1,
         "high.raw: a sample above 4095, the largest 12-bit one, at row 1, column 5"},
    };
    for (const refusal& r : refusals) {
        const process_result refused = rawframe(r.args);
        EXPECT_EQ(refused.exit_status, r.status) << refused.errors;
        EXPECT_NE(refused.errors.find(r.told), std::string::npos) << refused.errors;
    }
    EXPECT_FALSE(fs::exists(file("odd.png")));
    EXPECT_FALSE(fs::exists(file("high.png")));
}

TEST_F(Rawframe, PreviewShowsAUniformFrameAsItsLevel)
{
    struct levels_case {
        unsigned bits;
        std::uint16_t top;  // the level of the top half of the rows
        std::uint16_t bottom;
        std::vector<std::string> options;
        std::uint8_t top_gray;
        std::uint8_t bottom_gray;
    };
    const levels_case cases[] = {
        // The histogram finds no levels apart: the format's full range.
        {12, 4095, 4095, {"--gray", "--auto-levels"}, 255, 255},
        {12, 0, 0, {"--gray", "--auto-levels"}, 0, 0},
        {10, 1023, 1023, {"--gray", "--auto-levels"}, 255, 255},
        {12, 4095, 4095, {"--auto-levels"}, 255, 255},  // colour: clipped, white
        {12, 0, 0, {"--auto-levels"}, 0, 0},
        // The camera's levels.
        {12, 2048, 2048, {"--gray", "--gamma", "1"}, 128, 128},
        {12, 4094, 4094, {"--gray", "--black", "4094"}, 0, 0},
        {10, 1000, 1000, {"--gray", "--black", "1", "--white", "1000"}, 255, 255},
    };
    const std::size_t samples = std::size_t{small_frame.width} * small_frame.height;
    for (const levels_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + "/" + std::to_string(c.bottom) + " " +
                     ::testing::PrintToString(c.options));
        std::vector<std::uint16_t> values(samples, c.top);
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(samples / 2), values.end(), c.bottom);
        write_file(file("flat.raw"), layout_model::pack(values, c.bits));
        std::vector<std::string> args{"preview", "flat.raw", "--cell", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const process_result result = rawframe(args);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        const png_image_data png = read_png(file("flat.png"));
        ASSERT_FALSE(png.pixels.empty());
        EXPECT_EQ(png.pixels.front(), c.top_gray);
        EXPECT_EQ(png.pixels.back(), c.bottom_gray);
    }
}

// A frame's sidecar goes over the profile and under the command line; its
// levels are scaled from the depth it states. A flat 10-bit frame of 500,
// gamma 1: gray 255 * (500 - black) / (white - black).
TEST_F(Rawframe, PreviewTakesTheFramesSidecar)
{
    write_file(file("flat.raw"), frame_of(small_frame, 10, 500));
    write_file(file("cam.profile"), test_support::text_bytes("white = 1000\n"));
    struct sidecar_case {
        std::string sidecar;  // empty: none
        std::vector<std::string> options;
        std::uint8_t gray;
    };
    const std::vector<sidecar_case> cases{
        {"", {}, 125},                                     // 500 / 1023
        {"white = 500\n", {}, 255},                        // clipped
        {"white = 500\n", {"--white", "1000"}, 128},       // 500 / 1000
        {"", {"--profile", "cam.profile"}, 128},
        {"white = 500\n", {"--profile", "cam.profile"}, 255},
        {"black = 64\nbits = 12\n", {}, 123},              // 484 / 1007
    };
    for (const sidecar_case& c : cases) {
        SCOPED_TRACE(c.sidecar + ::testing::PrintToString(c.options));
        fs::remove(file("flat.raw.profile"));
        if (!c.sidecar.empty()) {
            write_file(file("flat.raw.profile"), test_support::text_bytes(c.sidecar));
        }
        std::vector<std::string> args{"preview", "flat.raw", "--gray", "--gamma", "1", "--cell", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const process_result result = rawframe(args);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        const png_image_data png = read_png(file("flat.png"));
        ASSERT_FALSE(png.pixels.empty());
        EXPECT_EQ(png.pixels.front(), c.gray);
    }

    // A bad sidecar fails the preview, naming its line; the picture is not written.
    fs::remove(file("flat.png"));
    write_file(file("flat.raw.profile"), test_support::text_bytes("\nwhite = 2000\n"));
    const process_result bad = rawframe({"preview", "flat.raw", "--gray"});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.errors, "rawframe preview: flat.raw: flat.raw.profile:2: white: not a whole number from 1 to 1023\n");
    EXPECT_FALSE(fs::exists(file("flat.png")));
}

// A picture is no more readable or writable than its frame, its profile or
// its sidecar.
TEST_F(Rawframe, NewPicturesTakeTheInputsBitsAndReplacedOnesKeepTheirOwn)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("cam.profile"), test_support::text_bytes("white = 4000\n"));
    for (const test_support::output_mode_case& c : test_support::output_mode_cases) {
        SCOPED_TRACE(c.name());
        std::vector<std::string> args{"preview", "frame.raw", "--cell", "64"};
        const std::vector<std::string> profile = test_support::lay_out_mode_case(
            c, file("frame.raw"), file("cam.profile"), file("frame.png"), "black = 64\n");
        args.insert(args.end(), profile.begin(), profile.end());
        const process_result result = rawframe(args, test_support::umask_wrapper(c));
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_EQ(read_png(file("frame.png")).width, small_frame.width / 64);
        EXPECT_EQ(fs::status(file("frame.png")).permissions(), fs::perms(c.expected));
    }
}

TEST_F(Rawframe, PreviewWritesThroughLinksAndIntoFifos)
{
    write_file(file("frame.raw"), frame_of(small_frame, 12, 0, {4095, 4095, 4095, 4095}));
    write_file(file("target.png"), {'o', 'l', 'd'});
    fs::create_symlink("target.png", file("link.png"));
    ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0644), 0);
    // The picture is small enough to wait in the pipe until read.
    const int pipe_reader = ::open(file("pipe.png").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe_reader, 0);

    const process_result linked = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "link.png"});
    const process_result piped = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "pipe.png"});
    bytes through_pipe(1 << 16);
    const ssize_t got = ::read(pipe_reader, through_pipe.data(), through_pipe.size());
    through_pipe.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(pipe_reader);
    write_file(file("piped.png"), through_pipe);
    // As -o /dev/stdout does, by a link of its own: the picture becomes the
    // standard output, and the summary goes to standard error instead.
    fs::create_symlink("/proc/self/fd/1", file("stdout.png"));
    const process_result to_stdout = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "stdout.png"});
    write_file(file("from-stdout.png"), bytes(to_stdout.output.begin(), to_stdout.output.end()));

    EXPECT_EQ(linked.exit_status, 0) << linked.errors;
    EXPECT_TRUE(fs::is_symlink(file("link.png")));
    EXPECT_EQ(piped.exit_status, 0) << piped.errors;
    EXPECT_TRUE(fs::is_fifo(file("pipe.png")));
    EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.errors;
    EXPECT_TRUE(fs::is_symlink(file("stdout.png")));
    EXPECT_EQ(to_stdout.errors.rfind("stdout.png: 58 x 43 sRGB,", 0), 0u) << to_stdout.errors;
    for (const char* written : {"target.png", "piped.png", "from-stdout.png"}) {
        const png_image_data png = read_png(file(written));
        EXPECT_EQ(png.width, small_frame.width / 64) << written;
        EXPECT_EQ(png.pixels.size(), std::size_t{small_frame.width / 64} * (small_frame.height / 64)) << written;
    }
    EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
}

TEST_F(Rawframe, PreviewIntoAFifoWithoutAReaderFailsAtOnce)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0644), 0);
    // A run that waits for a reader is killed.
    const auto started = std::chrono::steady_clock::now();
    const process_result result =
        rawframe({"preview", "frame.raw", "--cell", "64", "-o", "pipe.png"}, {"timeout", "-s", "KILL", "10"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(result.exit_status, 1) << result.killed_by;
    EXPECT_NE(result.errors.find("rawframe preview: pipe.png: cannot create"), std::string::npos) << result.errors;
    EXPECT_TRUE(fs::is_fifo(file("pipe.png")));
    EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
}

// Another user's link (to a file, or to none yet) or FIFO at the picture's
// name in a directory anyone may write is refused, whether or not the
// kernel's protections would refuse it: the picture goes nowhere, nothing is
// made, and the user's own link there is still followed.
TEST_F(Rawframe, KernelProtectionsOrNoneRefusePreviewsIntoWhatAnotherUserPlanted)
{
    if (::geteuid() != 0 || !test_support::can_run_unprivileged()) {
        GTEST_SKIP() << "needs root and setpriv: the planted file must be another user's";
    }
    const fs::path shared = file("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));  // root's, and anyone may add to it
    write_file(shared / "frame.raw", frame_of(small_frame, 12, 100));
    const bytes victim{'v', 'i', 'c', 't', 'i', 'm'};
    write_file(file("victim"), victim);
    const auto plant = [&](std::vector<std::string> argv) {
        std::vector<std::string> as_nobody = test_support::as_unprivileged();
        as_nobody.insert(as_nobody.end(), argv.begin(), argv.end());
        return test_support::run(as_nobody, shared).exit_status == 0;
    };
    const auto preview = [&](const std::vector<std::string>& output) {
        std::vector<std::string> args{"preview", "frame.raw", "--cell", "64"};
        args.insert(args.end(), output.begin(), output.end());
        return test_support::run(command(args, {"timeout", "-s", "KILL", "10"}), shared);
    };
    fs::create_directory(file("pics"));  // root's, where the other user would have the picture go
    struct planting {
        std::vector<std::string> argv;  // run as the other user in shared, the last word the planted name
        std::vector<std::string> output;
        const char* refusal;
    };
    const planting plantings[] = {
        {{"ln", "-s", file("victim").string(), "frame.png"}, {}, "frame.png is another user's link: not followed"},
        {{"ln", "-s", file("made").string(), "frame.png"}, {}, "frame.png is another user's link: not followed"},
        {{"mkfifo", "frame.png"}, {}, "frame.png is another user's FIFO: not used"},
        {{"ln", "-s", file("pics").string(), "pics"},
         {"-o", "pics/p.png"},
         "pics/p.png is another user's link: not followed"},
    };
    for (const char* protection : {"0", "1"}) {
        const test_support::kernel_settings protections{{"fs/protected_symlinks", protection},
                                                        {"fs/protected_fifos", protection}};
        if (!protections.in_effect()) {
            GTEST_SKIP() << "cannot switch fs.protected_symlinks and fs.protected_fifos to " << protection;
        }
        for (const planting& p : plantings) {
            SCOPED_TRACE(std::string("protections ") + protection + ", " + ::testing::PrintToString(p.argv));
            const fs::path planted = shared / p.argv.back();
            fs::remove(planted);
            ASSERT_TRUE(plant(p.argv));
            const bool fifo = p.argv.front() == "mkfifo";
            // A reader, so that the FIFO would take the picture.
            const int reader = fifo ? ::open(planted.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            const process_result result = preview(p.output);
            char received[64];
            const ssize_t got = reader >= 0 ? ::read(reader, received, sizeof received) : 0;
            if (reader >= 0) {
                ::close(reader);
            }
            EXPECT_EQ(result.exit_status, 1) << result.errors;
            EXPECT_EQ(result.errors, std::string("rawframe preview: ") + p.refusal + "\n");
            EXPECT_LE(got, 0) << "the FIFO received the picture";
            EXPECT_EQ(read_file(file("victim")), victim);
            EXPECT_FALSE(fs::exists(file("made")));
            EXPECT_TRUE(fs::is_empty(file("pics")));
            EXPECT_EQ(fs::symlink_status(planted).type(), fifo ? fs::file_type::fifo : fs::file_type::symlink);
            std::vector<std::string> left{"frame.raw", p.argv.back()};
            std::sort(left.begin(), left.end());
            EXPECT_EQ(test_support::names_starting_with(shared, ""), left);
            fs::remove(planted);
        }
        fs::remove(shared / "frame.png");
        write_file(file("own.png"), {'o', 'l', 'd'});
        fs::create_symlink(file("own.png"), shared / "frame.png");
        const process_result own = preview({});
        EXPECT_EQ(own.exit_status, 0) << own.errors;
        EXPECT_TRUE(fs::is_symlink(shared / "frame.png"));
        EXPECT_EQ(read_png(file("own.png")).width, small_frame.width / 64);
        EXPECT_TRUE(protections.still_in_effect()) << "another program switched the protections off meanwhile";
    }
}

// Through a link, a failed picture leaves the earlier one whole, and the
// failure is told once, with its reason.
TEST_F(Rawframe, PreviewThroughALinkKeepsTheEarlierPictureOnFailure)
{
    if (!test_support::can_make_mount_namespace(dir_)) {
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
    write_file(file("frame.raw"), test_support::random_bytes(small_frame.input_file_size(), 39));
    fs::create_directory(file("disk"));
    // A 1 MiB file system, far too small for the picture, holding the
    // earlier one and a link to it.
    const process_result result = test_support::run(
        {"unshare", "-rm", "sh", "-c",
         "mount -t tmpfs -o size=1m tmpfs disk && cd disk && printf old > target.png && "
         "ln -s target.png link.png && \"$0\" preview ../frame.raw --wb none -o link.png; status=$?; "
         "[ \"$(cat target.png)\" = old ] || printf ' [earlier picture lost]' >&2; "
         "[ -L link.png ] || printf ' [link replaced]' >&2; "
         "! ls -A | grep -q '^[.]' || printf ' [temporary file left]' >&2; exit $status",
         rawframe_path()},
        dir_);

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.errors, "rawframe preview: link.png: cannot write: No space left on device\n");

    // A link to no file yet makes that file, and stays a link.
    fs::create_symlink("new.png", file("dangling.png"));
    const process_result made = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "dangling.png"});
    EXPECT_EQ(made.exit_status, 0) << made.errors;
    EXPECT_TRUE(fs::is_symlink(file("dangling.png")));
    EXPECT_EQ(read_png(file("new.png")).width, small_frame.width / 64);
}

TEST_F(Rawframe, PreviewReportsAReadErrorInItsSecondPass)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot inject a read error";
    }
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    // The histogram pass of --auto-levels reads the frame in 61 calls, so the
    // 70th belongs to the pass that writes the picture.
    const process_result result =
        rawframe({"preview", "frame.raw", "--auto-levels"}, test_support::traced({"-P", "frame.raw", "-e", "inject=pread64:error=EIO:when=70"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("rawframe preview: frame.raw: read error\n"), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::exists(file("frame.png")));
    EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
}

TEST_F(Rawframe, PreviewStoppedBySignalsLeavesNothingAndDiesByThem)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot slow the run down";
    }
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(signal);
        // Given levels leave one pass, which writes the picture while it reads.
        expect_signal_leaves_nothing({"preview", "frame.raw", "--black", "0", "--white", "4095"}, signal,
                                     "frame.png");
    }
}

}  // namespace
