// rawframe as a user runs it: each case in a fresh directory of its own.

#include <png.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "layout_model.hpp"
#include "process.hpp"
#include "rawformat/frame_kind.hpp"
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
    bytes pixels;
};

png_image_data read_png(const fs::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_data data;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return data;
    }
    image.format = PNG_FORMAT_GRAY;
    data.width = image.width;
    data.height = image.height;
    data.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, data.pixels.data(), 0, nullptr) == 0) {
        data.pixels.clear();
    }
    return data;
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
        {{"preview", "x", "--gamma", "-1"}, "--gamma"},
        {{"convert", "-j", "0", "x"}, "--jobs"},
        {{"convert", "-o", "no-such-dir", "x"}, "no-such-dir"},
        {{"dng", "--cfa", "RGBG", "x"}, "--cfa 'RGBG'"},
        {{"dng", "--black", "1,2", "x"}, "--black '1,2'"},
        {{"dng", "--white", "5000", "x"}, "--white '5000'"},
        {{"dng", "--black", "900", "--white", "900", "x"}, "black level 900 is not below white level 900"},
        {{"dng", "--color-matrix", "1,2,3,4,5,6,7,8,9", "x"}, "singular"},
        {{"dng", "--neutral", "nan,1,1", "x"}, "'nan' is not a finite number"},
        {{"dng", "--profile", "no-such-profile", "x"}, "no-such-profile"},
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
    for (const char* subcommand : {"info", "verify", "preview", "convert", "dng"}) {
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

    const process_result result = rawframe({"preview", "halves.raw"});
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    const png_image_data png = read_png(file("halves.png"));
    ASSERT_EQ(png.width, small_frame.width / 2);
    ASSERT_EQ(png.height, small_frame.height / 2);
    ASSERT_EQ(png.pixels.size(), std::size_t{png.width} * png.height);
    EXPECT_EQ(png.pixels.front(), 0);
    EXPECT_EQ(png.pixels.back(), 255);
    EXPECT_TRUE(hidden_files(dir_).empty());

    // Set levels and gamma: mid-gray stays mid-gray with a gamma of 1.
    write_file(file("gray.crw"), frame_of(large_frame, 10, 512));
    const process_result gray =
        rawframe({"preview", "gray.crw", "-o", "gray.png", "--black", "0", "--white", "1023", "--gamma", "1",
                  "--cell", "8"});
    ASSERT_EQ(gray.exit_status, 0) << gray.errors;
    const png_image_data small = read_png(file("gray.png"));
    EXPECT_EQ(small.width, large_frame.width / 8);
    EXPECT_EQ(small.height, large_frame.height / 8);
    EXPECT_EQ(small.pixels.at(0), 128);  // 255 * 512 / 1023, rounded

    write_file(file("odd.bin"), bytes(100));
    EXPECT_EQ(rawframe({"preview", "odd.bin"}).exit_status, 1);
    EXPECT_FALSE(fs::exists(file("odd.png")));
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

TEST_F(RawframeConvert, DngExportsBothDepthsAndRefusesWhatItCannot)
{
    write_file(file("a.raw"), frame_of(small_frame, 12, 100));
    write_file(file("b.crw"), frame_of(large_frame, 10, 100));
    write_file(file("bad.raw"), bytes(1000));
    write_file(out_ / "kept.dng", {'o', 'l', 'd'});
    write_file(file("kept.raw"), frame_of(small_frame, 12, 100));

    const process_result result = rawframe({"dng", "-o", "out", "a.raw", "b.crw", "bad.raw", "kept.raw"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("rawframe dng: bad.raw: unknown size (1000 bytes)"), std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("kept.dng exists (--force replaces it)"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("exported 2 of 4 frames"), std::string::npos) << result.errors;
    EXPECT_EQ(read_file(out_ / "kept.dng"), (bytes{'o', 'l', 'd'}));
    // The frame and about a kilobyte of tags.
    EXPECT_GT(fs::file_size(out_ / "a.dng"), small_frame.file_size);
    EXPECT_LT(fs::file_size(out_ / "a.dng"), small_frame.file_size + 2048);
    EXPECT_GT(fs::file_size(out_ / "b.dng"), large_frame.output_file_size());
    EXPECT_FALSE(fs::exists(out_ / "bad.dng"));
    EXPECT_TRUE(hidden_files(out_).empty());

    // Levels the 10-bit frame cannot hold are refused before anything is written.
    const process_result too_white = rawframe({"dng", "-o", "out", "--force", "a.raw", "b.crw", "--white", "4000"});
    EXPECT_EQ(too_white.exit_status, 2);
    EXPECT_EQ(too_white.errors, "rawframe dng: b.crw: white level 4000 is above 1023, the largest 10-bit sample\n");

    // The profile's line is named; an option overrides the profile.
    write_file(file("cam.profile"), {'w', 'h', 'i', 't', 'e', '=', '4', '0', '0', '0', '\n', 'b', 'a', 'd', '\n'});
    const process_result bad_profile = rawframe({"dng", "--profile", "cam.profile", "a.raw"});
    EXPECT_EQ(bad_profile.exit_status, 2);
    EXPECT_EQ(bad_profile.errors, "rawframe dng: cam.profile:2: expected `key = value`, got 'bad'\n");
    write_file(file("cam.profile"), {'w', 'h', 'i', 't', 'e', '=', '4', '0', '0', '0', '\n'});
    const process_result overridden =
        rawframe({"dng", "-o", "out", "--force", "--profile", "cam.profile", "--white", "1000", "b.crw"});
    EXPECT_EQ(overridden.exit_status, 0) << overridden.errors;
}

TEST_F(RawframeConvert, DngOnAFullDiskLeavesNothing)
{
    if (!test_support::on_path("unshare") || test_support::run({"unshare", "-rm", "true"}, dir_).exit_status != 0) {
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
    write_file(file("a.raw"), frame_of(small_frame, 12, 100));
    // A 2 MiB file system, far too small for the output, mounted for this run alone.
    const process_result result = test_support::run(
        {"unshare", "-rm", "sh", "-c",
         "mount -t tmpfs -o size=2m tmpfs out && \"$0\" dng -o out a.raw; status=$?; ls -A out; exit $status",
         rawframe_path()},
        dir_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("rawframe dng: a.raw: write error: No space left on device"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.output, "");  // nothing left in the directory
}

TEST_F(RawframeConvert, InterruptedBatchLeavesOnlyCompleteOutputs)
{
    write_file(file("frame.raw"), test_support::random_bytes(large_frame.file_size, 34));
    std::vector<std::string> frames;
    for (int i = 0; i < 24; ++i) {
        frames.push_back("f" + std::to_string(i) + ".raw");
        fs::create_hard_link(file("frame.raw"), file(frames.back()));
    }
    struct batch_command {
        const char* name;
        const char* extension;
        std::uint64_t output_size;
    };
    const std::uint64_t dng_size = large_frame.file_size + 1176;  // the frame, its tags and strip table
    for (const batch_command& command : {batch_command{"convert", ".crw", large_frame.output_file_size()},
                                         batch_command{"dng", ".dng", dng_size}}) {
        std::vector<std::string> argv{rawframe_path(), command.name, "-o", "out", "-j", "1"};
        argv.insert(argv.end(), frames.begin(), frames.end());
        for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
            SCOPED_TRACE(std::string(command.name) + ", signal " + std::to_string(signal));
            for (const auto& entry : fs::directory_iterator(out_)) {
                fs::remove(entry.path());
            }
            const test_support::started_process batch = test_support::start(argv, dir_);
            // Signal once the first frame is done, while the next is written.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!fs::exists(out_ / (std::string("f0") + command.extension)) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ::kill(batch.pid, signal);
            const process_result result = test_support::finish(batch);

            EXPECT_EQ(result.exit_status, status) << result.errors;
            EXPECT_NE(result.errors.find("interrupted"), std::string::npos) << result.errors;
            EXPECT_TRUE(hidden_files(out_).empty()) << ::testing::PrintToString(hidden_files(out_));
            std::size_t outputs = 0;
            for (const auto& entry : fs::directory_iterator(out_)) {
                EXPECT_EQ(entry.file_size(), command.output_size) << entry.path();
                ++outputs;
            }
            EXPECT_LT(outputs, 24u) << "the batch was not interrupted";
        }
    }
}

}  // namespace
