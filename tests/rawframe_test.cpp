// rawframe as a user runs it: each case in a fresh directory of its own.

#include <png.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "layout_model.hpp"
#include "process.hpp"
#include "rawformat/frame_kind.hpp"
#include "sample_scene.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::process_result;
using test_support::read_file;
using test_support::write_file;

constexpr rawformat::frame_geometry small_frame = rawformat::known_geometries[0];
constexpr rawformat::frame_geometry large_frame = rawformat::known_geometries[1];

std::string rawframe_path() { return test_support::tool_path("RAWFRAME_TOOL", RAWFRAME_BUILD_TOOL); }
std::string raw12to10_path() { return test_support::tool_path("RAW12TO10_TOOL", RAW12TO10_BUILD_TOOL); }

// A whole frame of `bits`-bit samples, every sample `fill` except the first
// few, which are `first`.
bytes frame_of(const rawformat::frame_geometry& geometry, unsigned bits, std::uint16_t fill,
               const std::vector<std::uint16_t>& first = {})
{
    const std::size_t samples = std::size_t{geometry.width} * geometry.height;
    std::vector<std::uint16_t> values(samples, fill);
    std::copy(first.begin(), first.end(), values.begin());
    return layout_model::pack(values, bits);
}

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

class Rawframe : public ::testing::Test {
protected:
    process_result rawframe(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{rawframe_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run(argv, dir_);
    }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // Names of files in `directory` that start with a dot: temporary files.
    static std::vector<std::string> hidden_files(const fs::path& directory)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (entry.path().filename().string().starts_with('.')) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    test_support::scratch_directory scratch_;
    const fs::path dir_ = scratch_.path();
};

TEST_F(Rawframe, UsageErrorsNameTheArgumentAndGiveStatus2)
{
    struct usage {
        std::vector<std::string> args;
        const char* named;
    };
    const usage usages[] = {
        {{}, "Usage"},
        {{"bogus"}, "bogus"},
        {{"info"}, "FILE"},
        {{"info", "--colour", "x"}, "--colour"},
        {{"verify", "a"}, "OUTPUT"},
        {{"preview", "x", "--cell", "3"}, "--cell"},
        {{"preview", "x", "--gray", "--gamma", "-1"}, "--gamma"},
        {{"preview", "x", "--gamma", "2"}, "--gray"},  // gamma is for the grayscale picture
        {{"preview", "x", "--wb", "auto"}, "--wb"},
        {{"preview", "x", "--gray", "--wb", "gray-world"}, "--wb"},
        {{"preview", "x", "--cfa", "RGBG"}, "RGBG"},
        {{"preview", "x", "--black", "100", "--white", "100"}, "black level 100"},
        {{"convert", "-j", "0", "x"}, "--jobs"},
        {{"convert", "-o", "no-such-dir", "x"}, "no-such-dir"},
    };
    for (const usage& u : usages) {
        const process_result result = rawframe(u.args);
        EXPECT_EQ(result.exit_status, 2) << ::testing::PrintToString(u.args);
        EXPECT_NE(result.errors.find(u.named), std::string::npos)
            << ::testing::PrintToString(u.args) << ": " << result.errors;
    }
}

TEST_F(Rawframe, HelpOnEverySubcommandAndVersion)
{
    for (const char* subcommand : {"info", "verify", "preview", "convert"}) {
        const process_result result = rawframe({subcommand, "--help"});
        EXPECT_EQ(result.exit_status, 0) << subcommand;
        EXPECT_NE(result.output.find(std::string("rawframe ") + subcommand), std::string::npos) << result.output;
    }
    const process_result version = rawframe({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.output, "rawframe " RAWFRAME_VERSION "\n");
}

TEST_F(Rawframe, InfoTellsKindAndStatistics)
{
    // Two clipped samples, one zero, every other 12-bit sample 100.
    write_file(file("frame.raw"), frame_of(small_frame, 12, 100, {4095, 4095, 0}));
    write_file(file("frame.crw"), frame_of(large_frame, 10, 25, {1023}));
    write_file(file("notes.txt"), bytes(5, 'x'));
    const double samples12 = double{small_frame.width} * small_frame.height;
    const double samples10 = double{large_frame.width} * large_frame.height;
    char mean12[32];
    char mean10[32];
    std::snprintf(mean12, sizeof mean12, "%.3f", (2 * 4095.0 + 100.0 * (samples12 - 3)) / samples12);
    std::snprintf(mean10, sizeof mean10, "%.3f", (1023.0 + 25.0 * (samples10 - 1)) / samples10);

    const process_result text = rawframe({"info", "frame.raw", "frame.crw", "notes.txt"});
    EXPECT_EQ(text.exit_status, 0) << text.errors;
    EXPECT_EQ(text.output, std::string("frame.raw: 12-bit packed 3720 x 2772, min 0, max 4095, mean ") + mean12 +
                               ", clipped 2\n" + "frame.crw: 10-bit packed 4480 x 3348, min 25, max 1023, mean " +
                               mean10 + ", clipped 1\n" + "notes.txt: unknown (5 bytes)\n");

    const process_result json = rawframe({"info", "--json", "frame.raw", "notes.txt", "missing.raw"});
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_EQ(json.output, std::string("{\"file\":\"frame.raw\",\"format\":\"12-bit packed\",\"bits\":12,"
                                       "\"width\":3720,\"height\":2772,\"size\":15467760,\"min\":0,"
                                       "\"max\":4095,\"mean\":") +
                               mean12 + ",\"clipped\":2}\n" +
                               "{\"file\":\"notes.txt\",\"format\":\"unknown\",\"size\":5}\n" +
                               "{\"file\":\"missing.raw\",\"error\":\"No such file or directory\"}\n");
    EXPECT_NE(json.errors.find("missing.raw"), std::string::npos);
}

TEST_F(Rawframe, VerifyFindsTheFirstDifferingSample)
{
    const bytes input = test_support::random_bytes(small_frame.file_size, 21);
    const bytes converted = layout_model::convert(input);
    write_file(file("frame.raw"), input);
    write_file(file("good.crw"), converted);
    const process_result same = rawframe({"verify", "frame.raw", "good.crw"});
    EXPECT_EQ(same.exit_status, 0) << same.errors;
    EXPECT_EQ(same.output.rfind("identical", 0), 0u) << same.output;

    // Byte 1 holds the first sample's top bits; the second-to-last byte the
    // last sample's low bits.
    struct flip {
        std::size_t byte;
        const char* place;
    };
    for (const flip& f : {flip{1, "row 0, column 0"}, flip{converted.size() - 2, "row 2771, column 3719"}}) {
        bytes damaged = converted;
        damaged[f.byte] ^= 0x01;
        write_file(file("bad.crw"), damaged);
        const process_result result = rawframe({"verify", "frame.raw", "bad.crw"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.output.find(std::string("differs at ") + f.place), std::string::npos) << result.output;
    }
}

TEST_F(Rawframe, VerifyRefusesUnusableFiles)
{
    write_file(file("frame.raw"), bytes(small_frame.file_size));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    write_file(file("odd.bin"), bytes(100));
    for (const auto& [input, output] : std::vector<std::pair<std::string, std::string>>{
             {"odd.bin", "frame.crw"}, {"frame.raw", "missing.crw"}, {"frame.crw", "frame.raw"}}) {
        const process_result result = rawframe({"verify", input, output});
        EXPECT_EQ(result.exit_status, 2) << input << " " << output;
        EXPECT_FALSE(result.errors.empty());
    }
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

    // The sample camera's profile, with the black level for `bits`-bit frames.
    static std::vector<std::string> sample_camera(unsigned bits = 12)
    {
        return {"--profile", SAMPLE_CAMERA_PROFILE, "--black",
                std::to_string(sample_scene::black_level >> (12 - bits))};
    }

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
    // netpbm's own decoder, to a binary PPM: header, then the same pixels.
    ASSERT_EQ(test_support::run({"sh", "-c", "pngtopnm frame.png > frame.ppm"}, dir_).exit_status, 0);
    const std::string header = "P6\n" + std::to_string(png.width) + " " + std::to_string(png.height) + "\n255\n";
    const bytes ppm = read_file(file("frame.ppm"));
    ASSERT_EQ(ppm.size(), header.size() + png.pixels.size());
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    EXPECT_TRUE(std::equal(png.pixels.begin(), png.pixels.end(),
                           ppm.begin() + static_cast<std::ptrdiff_t>(header.size())));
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
    EXPECT_LE(chart_error(preview("out.crw", "ten.png", sample_camera(10))), 2 * chart_tolerance);
}

class RawframeConvert : public Rawframe {
protected:
    void SetUp() override { fs::create_directory(out_); }
    const fs::path out_ = dir_ / "out";
};

TEST_F(RawframeConvert, ConvertsEveryGoodFrameAndReportsTheBadOne)
{
    const bytes a = test_support::random_bytes(small_frame.file_size, 31);
    const bytes b = test_support::random_bytes(large_frame.file_size, 32);
    write_file(file("a.raw"), a);
    write_file(file("b.raw"), b);
    write_file(file("bad.raw"), bytes(1000));

    const process_result result = rawframe({"convert", "-o", "out", "-j", "3", "a.raw", "bad.raw", "b.raw"});

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("bad.raw: unknown size"), std::string::npos) << result.errors;
    EXPECT_TRUE(read_file(out_ / "a.crw") == layout_model::convert(a));
    EXPECT_TRUE(read_file(out_ / "b.crw") == layout_model::convert(b));
    EXPECT_FALSE(fs::exists(out_ / "bad.crw"));
    EXPECT_TRUE(hidden_files(out_).empty());

    // The same bytes as raw12to10's.
    ASSERT_EQ(test_support::run({raw12to10_path(), (dir_ / "b.raw").string()}, out_).exit_status, 0);
    EXPECT_TRUE(read_file(out_ / "out.crw") == read_file(out_ / "b.crw"));
}

TEST_F(RawframeConvert, KeepsExistingOutputsUnlessForced)
{
    const bytes frame = test_support::random_bytes(small_frame.file_size, 33);
    write_file(file("a.raw"), frame);
    write_file(out_ / "a.crw", {'o', 'l', 'd'});

    const process_result kept = rawframe({"convert", "-o", "out", "a.raw"});
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_NE(kept.errors.find("a.crw exists"), std::string::npos) << kept.errors;
    EXPECT_EQ(read_file(out_ / "a.crw"), (bytes{'o', 'l', 'd'}));

    const process_result forced = rawframe({"convert", "-o", "out", "--force", "a.raw"});
    EXPECT_EQ(forced.exit_status, 0) << forced.errors;
    EXPECT_TRUE(read_file(out_ / "a.crw") == layout_model::convert(frame));
}

TEST_F(RawframeConvert, RefusesCollidingOutputsByName)
{
    fs::create_directory(dir_ / "card");
    write_file(file("a.raw"), bytes(small_frame.file_size));
    write_file(dir_ / "card" / "a.raw", bytes(small_frame.file_size));
    write_file(out_ / "c.crw", bytes(small_frame.file_size));

    const process_result twice = rawframe({"convert", "-o", "out", "a.raw", "card/a.raw"});
    EXPECT_EQ(twice.exit_status, 2);
    EXPECT_NE(twice.errors.find("a.raw and card/a.raw would both be written to out/a.crw"), std::string::npos)
        << twice.errors;
    EXPECT_FALSE(fs::exists(out_ / "a.crw"));

    const process_result onto_input = rawframe({"convert", "-o", "out", "--force", "out/c.crw"});
    EXPECT_EQ(onto_input.exit_status, 2);
    EXPECT_NE(onto_input.errors.find("out/c.crw is an input and an output"), std::string::npos)
        << onto_input.errors;
    EXPECT_EQ(fs::file_size(out_ / "c.crw"), small_frame.file_size);
}

TEST_F(RawframeConvert, InterruptedBatchLeavesOnlyCompleteOutputs)
{
    write_file(file("frame.raw"), test_support::random_bytes(large_frame.file_size, 34));
    std::vector<std::string> argv{rawframe_path(), "convert", "-o", "out", "-j", "1"};
    for (int i = 0; i < 24; ++i) {
        const std::string name = "f" + std::to_string(i) + ".raw";
        fs::create_hard_link(file("frame.raw"), file(name));
        argv.push_back(name);
    }
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        for (const auto& entry : fs::directory_iterator(out_)) {
            fs::remove(entry.path());
        }
        const test_support::started_process batch = test_support::start(argv, dir_);
        // Signal once the first frame is done, while the next converts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(out_ / "f0.crw") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(batch.pid, signal);
        const process_result result = test_support::finish(batch);

        EXPECT_EQ(result.exit_status, status) << result.errors;
        EXPECT_NE(result.errors.find("interrupted"), std::string::npos) << result.errors;
        EXPECT_TRUE(hidden_files(out_).empty()) << ::testing::PrintToString(hidden_files(out_));
        std::size_t outputs = 0;
        for (const auto& entry : fs::directory_iterator(out_)) {
            EXPECT_EQ(entry.file_size(), large_frame.output_file_size()) << entry.path();
            ++outputs;
        }
        EXPECT_LT(outputs, 24u) << "the batch was not interrupted";
    }
}

}  // namespace
