// rawframe as a user runs it: each case in a fresh directory of its own.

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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "layout_model.hpp"
#include "process.hpp"
#include "rawformat/frame_kind.hpp"
#include "sample_scene.hpp"
#include "test_files.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::can_run_unprivileged;
using test_support::give_away;
using test_support::on_path;
using test_support::process_result;
using test_support::read_file;
using test_support::write_file;

// The two sizes most cases build frames from. Spelled out in the info and verify cases,
// small_frame is 3720 x 2772 and large_frame 4480 x 3348, so reordering known_geometries would
// break the literal numbers in those expectations.
constexpr rawformat::frame_geometry small_frame = rawformat::known_geometries[0];
constexpr rawformat::frame_geometry large_frame = rawformat::known_geometries[1];

std::string rawframe_path() { return test_support::tool_path("RAWFRAME_TOOL", RAWFRAME_BUILD_TOOL); }
std::string raw12to10_path() { return test_support::tool_path("RAW12TO10_TOOL", RAW12TO10_BUILD_TOOL); }

// A whole frame of `bits`-bit samples, every sample `fill` except the first
// few, which are `first`.
bytes frame_of(const rawformat::frame_geometry& geometry, unsigned bits, std::uint16_t fill,
               const std::vector<std::uint16_t>& first = {})
{
    // The cast to std::size_t makes the product 64 bits wide on the usual platforms before it is
    // taken. For small_frame it is 3720 * 2772 = 10311840 samples.
    const std::size_t samples = std::size_t{geometry.width} * geometry.height;
    std::vector<std::uint16_t> values(samples, fill);
    // `first` must not be longer than the frame, since std::copy writes it over the start of
    // `values` without a bounds check. An empty `first` leaves a uniform frame.
    std::copy(first.begin(), first.end(), values.begin());
    return layout_model::pack(values, bits);
}

// A default-made value, with zero sizes and no pixels, is what read_png returns for a file it
// cannot open as a PNG. A file whose header reads but whose pixel data does not keeps its sizes
// and has empty `pixels`, so callers should check the pixel count and not the width alone.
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
    // This has to come before the next statement: until then image.format describes the file,
    // afterwards it is the format requested from libpng. Reading it later would report the
    // channels asked for and hide a gray file read as RGB.
    data.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    image.format = format;
    data.width = image.width;
    data.height = image.height;
    // PNG_IMAGE_SIZE works from the format, width and height now in `image`, so the requested
    // format must be set first. For a 1860 x 1386 picture it gives 2577960 bytes as gray and three
    // times that as RGB. The row stride of 0 passed below asks for rows without padding, which the
    // index arithmetic of the colour helpers relies on.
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
    // Starts behind the 8-byte PNG signature. A chunk has 12 bytes besides its data: length, type
    // and checksum, 4 bytes apiece. The bound therefore keeps the reads of length and type inside
    // the file, and a truncated or empty file just ends the list.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        // The length is big-endian. Widening the bytes before shifting avoids moving a set top bit
        // into the sign of an int.
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        types.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // An IHDR chunk with its 13 data bytes takes `at` from 8 to 8 + 12 + 13 = 33, where the
        // next length starts. A length that reaches past the end of the file stops the loop after
        // that chunk's type has been listed.
        at += 12 + length;
    }
    return types;
}

// Base of the other fixtures. The tool runs with dir_ as its working directory, so the relative
// names in the argument lists and the paths made by file() mean the same files, and messages can
// be compared with short names in them.
class Rawframe : public ::testing::Test {
protected:
    // rawframe with `args`, behind `wrapper`, started without the standard
    // descriptors in `closed`.
    std::vector<std::string> command(const std::vector<std::string>& args,
                                     std::vector<std::string> wrapper = {}) const
    {
        // The wrapper must be a command that runs the words after it. For `sh -c SCRIPT` that
        // means adding one more word, the script's $0, so that the tool's path becomes the first
        // word of "$@".
        wrapper.push_back(rawframe_path());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return wrapper;
    }

    process_result rawframe(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {},
                            const std::vector<int>& closed = {}) const
    {
        return test_support::finish(test_support::start(command(args, wrapper), dir_, closed));
    }

    // rawframe run as a user without privileges (root ignores the permission
    // bits these cases depend on), from a copy anyone may run.
    process_result rawframe_unprivileged(const std::vector<std::string>& args,
                                         const std::vector<std::string>& limits = {}) const
    {
        // The words are put together from the outside in: drop privileges, set the environment,
        // apply the limits, then run the tool. The limits thus take effect for the unprivileged
        // user and not for the test program.
        std::vector<std::string> wrapper = test_support::as_unprivileged();
        std::string tool = rawframe_path();
        // An installed shared build finds its library beside its own place.
        const std::string library_path = "LD_LIBRARY_PATH=" + (fs::path(tool).parent_path().parent_path() / "lib").string();
        // The library path above is worked out from the tool's own place before `tool` is pointed
        // at the copy: /x/bin/rawframe gives /x/lib, whereas the copy's place would give a
        // directory without the library. Overwriting is needed because one test may call this
        // several times, and a second copy would otherwise throw.
        if (::geteuid() == 0) {
            tool = (dir_ / "rawframe-copy").string();
            fs::copy_file(rawframe_path(), tool, fs::copy_options::overwrite_existing);
        }
        wrapper.insert(wrapper.end(), {"env", "ASAN_OPTIONS=detect_leaks=0", library_path});
        wrapper.insert(wrapper.end(), limits.begin(), limits.end());
        wrapper.push_back(tool);
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return test_support::run(wrapper, dir_);
    }

    // Waits up to 20 s for `ready`.
    template <typename Condition>
    static bool wait_for(Condition ready)
    {
        return test_support::wait_for(ready, std::chrono::seconds(20));
    }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // Names of files in `directory` that start with a dot: temporary files.
    static std::vector<std::string> hidden_files(const fs::path& directory)
    {
        return test_support::names_starting_with(directory, ".");
    }

    test_support::scratch_directory scratch_;
    // Members are initialised in the order they are declared, so scratch_ must stay above dir_,
    // which takes its path from it.
    const fs::path dir_ = scratch_.path();
};

TEST_F(Rawframe, UsageErrorsNameTheArgumentAndGiveStatus2)
{
    // `named` is text that must occur in the standard error, so that the user learns which
    // argument was wrong. It may be the long spelling of an option given in short form, as --jobs
    // for -j and --output for -o.
    struct usage {
        std::vector<std::string> args;
        const char* named;
    };
    // No file x is created, so these messages have to come from judging the arguments and cannot
    // be replaced by a complaint about the missing input. Equal black and white levels are refused
    // as well as reversed ones, because they leave no range to scale.
    const usage usages[] = {
        {{}, "Usage"},
        {{"bogus"}, "bogus"},
        {{"info"}, "FILE"},
        {{"info", "--colour", "x"}, "--colour"},
        {{"verify", "a"}, "OUTPUT"},
        {{"preview", "x", "--cell", "3"}, "--cell"},
        // Words, nothing, and more than any whole number holds, none of
        // which may abort the program.
        {{"preview", "x", "--cell", "abc"}, "--cell"},
        {{"preview", "x", "--cell", ""}, "--cell"},
        {{"preview", "x", "--cell", "99999999999999999999999"}, "--cell"},
        {{"preview", "x", "--cell", "0x3"}, "--cell"},  // decimal alone
        {{"preview", "x", "--gray", "--gamma", "-1"}, "--gamma"},
        {{"preview", "x", "--gray", "--gamma", "nan"}, "--gamma"},
        {{"preview", "x", "--gray", "--gamma", "inf"}, "--gamma"},
        {{"preview", "x", "--gamma", "2"}, "--gray"},  // gamma is for the grayscale picture
        {{"preview", "x", "--wb", "auto"}, "--wb"},
        {{"preview", "x", "--gray", "--wb", "gray-world"}, "--wb"},
        {{"preview", "x", "--cfa", "RGBG"}, "RGBG"},
        {{"preview", "x", "--black", "nan"}, "--black"},
        {{"preview", "x", "--white", "nan"}, "--white"},
        {{"preview", "x", "--white", "1e999"}, "--white"},
        {{"preview", "x", "--black", "3000", "--white", "100"}, "black level 3000"},
        {{"preview", "x", "--black", "100", "--white", "100"}, "black level 100"},
        {{"convert", "-j", "0", "x"}, "--jobs"},
        {{"convert", "-j", "0x10", "x"}, "--jobs"},
        {{"convert", "-o", "no-such-dir", "x"}, "no-such-dir"},
        {{"dng", "--cfa", "RGBG", "x"}, "--cfa 'RGBG'"},
        {{"dng", "--black", "1,2", "x"}, "--black '1,2'"},
        {{"dng", "--white", "5000", "x"}, "--white '5000'"},
        {{"dng", "--black", "900", "--white", "900", "x"}, "black level 900 is not below white level 900"},
        {{"dng", "--color-matrix", "1,2,3,4,5,6,7,8,9", "x"}, "singular"},
        {{"dng", "--neutral", "nan,1,1", "x"}, "'nan' is not a finite number"},
        {{"dng", "--profile", "no-such-profile", "x"}, "no-such-profile"},
        // An empty name names no file.
        {{"dng", "--profile", "", "x"}, "--profile"},
        {{"preview", "x", "-o", ""}, "--output"},
    };
    for (const usage& u : usages) {
        const process_result result = rawframe(u.args);
        // Status 2 marks a request that cannot be carried out as given. Failures of single files
        // end with status 1 in the info, preview, convert and dng cases below.
        EXPECT_EQ(result.exit_status, 2) << ::testing::PrintToString(u.args);
        EXPECT_NE(result.errors.find(u.named), std::string::npos)
            << ::testing::PrintToString(u.args) << ": " << result.errors;
    }
}

TEST_F(Rawframe, EverySubcommandRefusesFifosAtOnce)
{
    // Zero-filled files of the right sizes are enough here. They are recognisable frames, so the
    // pipe is the one thing wrong with the runs below.
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    ASSERT_EQ(::mkfifo(file("pipe.raw").c_str(), 0644), 0);
    fs::create_directory(file("out"));
    // The status differs by subcommand: verify uses 1 for frames that differ, so an input it
    // cannot use has to give 2, while the others give 1.
    struct refusal {
        std::vector<std::string> args;
        int status;
    };
    const refusal refusals[] = {
        {{"info", "pipe.raw"}, 1},
        {{"verify", "pipe.raw", "frame.crw"}, 2},
        {{"preview", "pipe.raw"}, 1},
        {{"convert", "-o", "out", "pipe.raw", "frame.raw"}, 1},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        // No writer ever comes: a program waiting for one is killed.
        const process_result result = rawframe(r.args, {"timeout", "-s", "KILL", "10"});
        EXPECT_EQ(result.exit_status, r.status) << result.errors;
        EXPECT_NE(result.errors.find("pipe.raw: "), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
    }
    // The pipe stands before the good frame on the convert command line, so this shows that
    // refusing it did not stop the rest of the batch.
    EXPECT_EQ(fs::file_size(file("out") / "frame.crw"), small_frame.output_file_size());
}

TEST_F(Rawframe, UnwritableStandardOutputFailsTheRun)
{
    // Zero samples convert to zero samples, so the two files agree and verify would succeed. A
    // status of 1 in the first half of the loop can then come from the output alone, as the 0 with
    // standard output closed confirms.
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    const std::vector<std::vector<std::string>> runs = {
        {"info", "frame.raw"},
        {"verify", "frame.raw", "frame.crw"},
        {"preview", "frame.raw", "--cell", "64"},
        {"--help"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Writes to /dev/full fail with "No space left on device". The shell redirects and then
        // replaces itself with the tool, so the status seen is the tool's own; the trailing "sh"
        // fills $0.
        const std::vector<std::string> to_full = command(args, {"sh", "-c", "exec \"$@\" > /dev/full", "sh"});
        const process_result full = test_support::run(to_full, dir_);
        EXPECT_EQ(full.exit_status, 1);
        EXPECT_NE(full.errors.find("cannot write standard output: No space left on device"), std::string::npos)
            << full.errors;
        // A closed standard output is not an error: there is nothing to tell.
        const process_result closed = rawframe(args, {}, {1});
        EXPECT_EQ(closed.exit_status, 0) << closed.errors;
    }
}

TEST_F(Rawframe, HelpOnEverySubcommandAndVersion)
{
    // Asking for help has to succeed though the FILE argument that a plain `info` insists on is
    // absent.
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
    // One file is 12-bit and small, the other 10-bit and large, so mixing up depth or geometry
    // between files would show in the text. Clipping is counted at the largest sample of the
    // depth: 4095 for the first, 1023 for the second.
    write_file(file("frame.crw"), frame_of(large_frame, 10, 25, {1023}));
    write_file(file("notes.txt"), bytes(5, 'x'));
    const double samples12 = double{small_frame.width} * small_frame.height;
    const double samples10 = double{large_frame.width} * large_frame.height;
    char mean12[32];
    char mean10[32];
    // The zero sample adds nothing to the sum but still counts in the divisor. The mean is 100 +
    // 7890 / 10311840, printed as 100.001, so leaving out the few odd samples would be noticed.
    std::snprintf(mean12, sizeof mean12, "%.3f", (2 * 4095.0 + 100.0 * (samples12 - 3)) / samples12);
    std::snprintf(mean10, sizeof mean10, "%.3f", (1023.0 + 25.0 * (samples10 - 1)) / samples10);

    const process_result text = rawframe({"info", "frame.raw", "frame.crw", "notes.txt"});
    // A file of unknown size is an answer for info and not a failure, so the status stays 0
    // although notes.txt is no frame.
    EXPECT_EQ(text.exit_status, 0) << text.errors;
    EXPECT_EQ(text.output, std::string("frame.raw: 12-bit packed 3720 x 2772, min 0, max 4095, mean ") + mean12 +
                               ", clipped 2\n" + "frame.crw: 10-bit packed 4480 x 3348, min 25, max 1023, mean " +
                               mean10 + ", clipped 1\n" + "notes.txt: unknown (5 bytes)\n");

    const process_result json = rawframe({"info", "--json", "frame.raw", "notes.txt", "missing.raw"});
    // The missing file raises the status to 1 but still gets its own JSON object, so a reader of
    // the output finds an entry for that argument too. The size expected for frame.raw is 10311840
    // * 12 / 8 = 15467760 bytes.
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_EQ(json.output, std::string("{\"file\":\"frame.raw\",\"format\":\"12-bit packed\",\"bits\":12,"
                                       "\"width\":3720,\"height\":2772,\"size\":15467760,\"min\":0,"
                                       "\"max\":4095,\"mean\":") +
                               mean12 + ",\"clipped\":2}\n" +
                               "{\"file\":\"notes.txt\",\"format\":\"unknown\",\"size\":5}\n" +
                               "{\"file\":\"missing.raw\",\"error\":\"No such file or directory\"}\n");
    EXPECT_NE(json.errors.find("missing.raw"), std::string::npos);

    // Names that are not UTF-8 still make valid JSON: each stray byte becomes
    // U+FFFD, while well-formed characters stay as they are.
    const std::string odd_names[] = {"caf\xc3\xa9.txt", "bad\xff.txt", "overlong\xc0\xaf.txt", "cut\xe2\x82.txt"};
    // The four names cover a valid two-byte character, a byte that cannot occur in UTF-8, an
    // overlong two-byte form, and a three-byte character cut off after two bytes.
    for (const std::string& name : odd_names) {
        write_file(file(name), bytes(5, 'x'));
    }
    const process_result odd = rawframe({"info", "--json", odd_names[0], odd_names[1], odd_names[2], odd_names[3]});
    EXPECT_EQ(odd.exit_status, 0) << odd.errors;
    EXPECT_EQ(odd.output, "{\"file\":\"caf\xc3\xa9.txt\",\"format\":\"unknown\",\"size\":5}\n"
                          "{\"file\":\"bad\\ufffd.txt\",\"format\":\"unknown\",\"size\":5}\n"
                          "{\"file\":\"overlong\\ufffd\\ufffd.txt\",\"format\":\"unknown\",\"size\":5}\n"
                          "{\"file\":\"cut\\ufffd\\ufffd.txt\",\"format\":\"unknown\",\"size\":5}\n");
}

TEST_F(Rawframe, VerifyFindsTheFirstDifferingSample)
{
    const bytes input = test_support::random_bytes(small_frame.input_file_size(), 21);
    // The expected frame comes from the layout model and not from the tool, so a mistake shared by
    // the tool's converter and its verifier cannot cancel out here.
    const bytes converted = layout_model::convert(input);
    write_file(file("frame.raw"), input);
    write_file(file("good.crw"), converted);
    const process_result same = rawframe({"verify", "frame.raw", "good.crw"});
    EXPECT_EQ(same.exit_status, 0) << same.errors;
    // rfind with position 0 can match at the start alone, so this tests for a prefix. The
    // EXPECT_EQ calls with rfind further down work the same way.
    EXPECT_EQ(same.output.rfind("identical", 0), 0u) << same.output;

    // Byte 1 holds the first sample's top bits; the second-to-last byte the
    // last sample's low bits.
    struct flip {
        std::size_t byte;
        const char* place;
    };
    // Rows and columns count from 0. The last of the 10311840 samples has index 10311839 = 2771 *
    // 3720 + 3719, hence row 2771, column 3719. Testing both ends catches a comparison that skips
    // the first sample or stops short of the last.
    for (const flip& f : {flip{1, "row 0, column 0"}, flip{converted.size() - 2, "row 2771, column 3719"}}) {
        bytes damaged = converted;
        // `damaged` is a new copy in each round, so exactly one bit differs from the converted
        // frame and the reported place cannot be a leftover of the round before.
        damaged[f.byte] ^= 0x01;
        write_file(file("bad.crw"), damaged);
        const process_result result = rawframe({"verify", "frame.raw", "bad.crw"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.output.find(std::string("differs at ") + f.place), std::string::npos) << result.output;
    }
}

TEST_F(Rawframe, VerifyRefusesUnusableFiles)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    write_file(file("odd.bin"), bytes(100));
    // The pairs are an input of no known size, an output that does not exist, and the two frames
    // in the wrong order. The last shows that the depth is checked on both sides before samples
    // are compared.
    for (const auto& [input, output] : std::vector<std::pair<std::string, std::string>>{
             {"odd.bin", "frame.crw"}, {"frame.raw", "missing.crw"}, {"frame.crw", "frame.raw"}}) {
        const process_result result = rawframe({"verify", input, output});
        // Status 1 would tell a script that the frames were compared and found different, which
        // did not happen here.
        EXPECT_EQ(result.exit_status, 2) << input << " " << output;
        EXPECT_FALSE(result.errors.empty());
    }
}

TEST_F(Rawframe, PreviewHasCellSizeAndLevels)
{
    // The top half of the rows black, the bottom half clipped white.
    const std::size_t samples = std::size_t{small_frame.width} * small_frame.height;
    std::vector<std::uint16_t> values(samples, 0);
    // Half of the samples is 5155920 = 1386 * 3720, so the change falls exactly between two rows,
    // and between two rows of cells as well. No cell mixes black and white.
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(samples / 2), values.end(), 4095);
    write_file(file("halves.raw"), layout_model::pack(values, 12));

    const process_result result = rawframe({"preview", "halves.raw", "--gray", "--auto-levels"});
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output, "halves.png: 1860 x 1386, black 0.0, white 4095.0, gamma 2.20\n");
    const png_image_data png = read_png(file("halves.png"));
    EXPECT_EQ(png.channels, 1u);
    const std::vector<std::string> chunks = png_chunks(file("halves.png"));
    // Finding the end iterator means the chunk is absent: the grayscale picture must not be tagged
    // sRGB, since its gamma is a setting of its own. The colour case below demands the chunk.
    EXPECT_EQ(std::find(chunks.begin(), chunks.end(), "sRGB"), chunks.end());
    ASSERT_EQ(png.width, small_frame.width / 2);
    ASSERT_EQ(png.height, small_frame.height / 2);
    // An ASSERT rather than an EXPECT, because front() and back() below have no meaning on an
    // empty vector.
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
    // Leaving out --cell gives the same picture size in colour as in gray, so three bytes a pixel
    // make exactly three times the data. The iterators below depend on it not being empty.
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
    // Rows that do not fill a cell are dropped: 3348 / 8 is 418.5, and the picture has 418 rows.
    EXPECT_EQ(small.height, large_frame.height / 8);
    EXPECT_EQ(small.pixels.at(0), 128);  // 255 * 512 / 1023, rounded

    // A level the frame's depth cannot have.
    const process_result too_white = rawframe({"preview", "gray.crw", "--white", "4095"});
    // Whether a white level fits depends on the frame's depth, which is known only after looking
    // at the file, yet the mistake is still the user's and keeps status 2.
    EXPECT_EQ(too_white.exit_status, 2);
    EXPECT_NE(too_white.errors.find("white level 4095 is above 1023"), std::string::npos) << too_white.errors;

    write_file(file("odd.bin"), bytes(100));
    EXPECT_EQ(rawframe({"preview", "odd.bin"}).exit_status, 1);
    // The failed run must not leave a picture under the name it would have chosen by itself, the
    // input's name with .png for its extension.
    EXPECT_FALSE(fs::exists(file("odd.png")));
    // A name given with -o is used as it stands, without a second extension.
    EXPECT_FALSE(fs::exists(file("gray.png.png")));
}

// Previews of the sample frame, whose chart colours and camera are known.
class RawframeColour : public Rawframe {
protected:
    using rgb = sample_scene::rgb;

    // The sample frame, mosaicked in `phase`, as `name`.
    void make_sample(const std::string& name, const std::string& phase) const
    {
        // ASSERT leaves this method and not the test that called it, which goes on and fails again
        // at the preview. Googletest allows ASSERT in methods returning void, which is why
        // preview(), with a result to return, uses EXPECT.
        const process_result made = test_support::run({MAKE_SAMPLE_FRAME, name, "small", phase}, dir_);
        ASSERT_EQ(made.exit_status, 0) << made.errors;
    }

    // Colour preview of `frame` to `png` with `options`; its RGB pixels.
    png_image_data preview(const std::string& frame, const std::string& png, std::vector<std::string> options) const
    {
        // `options` is the caller's list by value, so inserting here does not change it and a test
        // can reuse its list. What the caller put last stays last.
        options.insert(options.begin(), {"preview", frame, "-o", png});
        const process_result result = rawframe(options);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        return read_png(file(png), PNG_FORMAT_RGB);
    }

    // The sample camera's profile, with the black level for `bits`-bit frames.
    static std::vector<std::string> sample_camera(unsigned bits = 12)
    {
        // The black level is given beside the profile because an option overrides the profile's
        // value. Going from 12 to 10 bits drops two bits, so the level is shifted right by 2, a
        // division by 4.
        return {"--profile", SAMPLE_CAMERA_PROFILE, "--black",
                std::to_string(sample_scene::black_level >> (12 - bits))};
    }

    // The mean 8-bit colour of `area` of the picture.
    static rgb mean_in(const png_image_data& png, const sample_scene::area& area)
    {
        // Areas are fractions of the picture, so they serve any cell size. The casts cut down to
        // whole pixels and the loops leave out `right` and `bottom`. The area must span at least
        // one pixel each way, or `count` is 0 and the means are not numbers.
        const auto left = static_cast<std::uint32_t>(area.left * png.width);
        const auto right = static_cast<std::uint32_t>(area.right * png.width);
        const auto top = static_cast<std::uint32_t>(area.top * png.height);
        const auto bottom = static_cast<std::uint32_t>(area.bottom * png.height);
        rgb sum{};
        for (std::uint32_t y = top; y < bottom; ++y) {
            for (std::uint32_t x = left; x < right; ++x) {
                for (std::size_t c = 0; c < 3; ++c) {
                    // In a picture 1860 wide, x = 2, y = 1 and the green channel give index (1860
                    // + 2) * 3 + 1 = 5587. The picture must have been read as RGB. at() throws if
                    // the read failed and left no pixels, which ends the test with a failure
                    // instead of reading past the buffer.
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
            // Small values follow the straight part of the sRGB curve and the rest its power part:
            // linear 0.5 becomes 0.7354, or about 187.5. The result is not rounded, as it is
            // compared with a mean that need not be whole either.
            out[c] = 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
        }
        return out;
    }

    // The largest difference, over every patch and channel, from the chart.
    static double chart_error(const png_image_data& png)
    {
        double worst = 0;
        for (std::size_t i = 0; i < sample_scene::chart.size(); ++i) {
            // Patches are compared through their middles, so the blend of two colours in the cells
            // along an edge does not count as an error. One bad channel in one patch is enough to
            // set the result, because the maximum is kept and not an average.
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
        // The bounds stay fractional here, so a row or column that the area covers in part is
        // still looked at: with an end at 10.5, pixel 10 is included, where mean_in would stop
        // after 9. A single tinted pixel decides the result, which an average could hide.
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
        // A quarter is taken off at each side. A patch reaching from 0.2 to 0.4 across gives 0.25
        // to 0.35.
        const double x = (a.right - a.left) / 4;
        const double y = (a.bottom - a.top) / 4;
        return {a.left + x, a.top + y, a.right - x, a.bottom - y};
    }

    static sample_scene::area light_area(const png_image_data& png)
    {
        using namespace sample_scene;
        // The radius is a fraction of the height, so it has to be rescaled to become a fraction of
        // the width: by 1386 / 1860, about 0.745, for the small frame at the default cell. Without
        // this the box would be too wide. The corners of the box lie outside the round light and
        // take in some backdrop.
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
    // The swapped and shifted phases follow from the right one: RGGB with red and blue exchanged
    // is BGGR, and read one column later it is GRBG. The sample frame is made afresh in each round
    // under the same name.
    for (const phase_case& p : {phase_case{"RGGB", "BGGR", "GRBG"}, phase_case{"BGGR", "RGGB", "GBRG"},
                                phase_case{"GRBG", "GBRG", "RGGB"}, phase_case{"GBRG", "GRBG", "BGGR"}}) {
        SCOPED_TRACE(p.phase);
        make_sample("frame.raw", p.phase);
        std::vector<std::string> options = sample_camera();
        // --cfa and its value must stay the last two words, since the loop below replaces
        // options.back() to try the wrong phases.
        options.insert(options.end(), {"--cfa", p.phase});
        const png_image_data right = preview("frame.raw", "right.png", options);
        ASSERT_EQ(right.width, small_frame.width / 2);
        // The pixel arithmetic below uses raw iterators, so a picture that was not read in full
        // has to end the test here.
        ASSERT_EQ(right.pixels.size(), std::size_t{right.width} * right.height * 3);
        EXPECT_EQ(right.channels, 3u);
        EXPECT_LE(chart_error(right), chart_tolerance);

        // The light: white where it clips, and neutral (never magenta) in the
        // ring where only some sites clip and on its way down to the backdrop,
        // give or take the few levels that its slope makes between the sites
        // of a cell.
        const sample_scene::area light = light_area(right);
        // Row and column are cut to whole numbers separately before they are combined. Multiplying
        // a fractional row by the width would land in some other column.
        const std::size_t centre = (static_cast<std::size_t>(sample_scene::light_y * right.height) * right.width +
                                    static_cast<std::size_t>(sample_scene::light_x * right.width)) * 3;
        EXPECT_EQ(std::vector<std::uint8_t>(right.pixels.begin() + centre, right.pixels.begin() + centre + 3),
                  std::vector<std::uint8_t>(3, 255));
        EXPECT_LE(colour_cast(right, light), 8);

        for (const char* wrong : {p.swapped, p.shifted}) {
            options.back() = wrong;
            // The bound of 60 levels is far from the tolerance of 1 for the right phase, so a
            // wrong phase cannot pass as a slightly noisy right one, and the check above is shown
            // to be able to fail.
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
    // If the chunk is missing, `srgb` is the end iterator, which is not before anything, so this
    // one comparison checks both that the chunk exists and that it comes ahead of the image data,
    // where PNG requires it.
    EXPECT_TRUE(srgb < std::find(chunks.begin(), chunks.end(), "IDAT")) << ::testing::PrintToString(chunks);
    if (!test_support::on_path("pngtopnm")) {
        GTEST_SKIP() << "netpbm's pngtopnm is not installed";
    }
    // netpbm's own decoder, to a binary PPM: header, then the same pixels.
    ASSERT_EQ(test_support::run({"sh", "-c", "pngtopnm frame.png > frame.ppm"}, dir_).exit_status, 0);
    // A binary PPM header is the magic word, the size and the largest value, here "P6\n1860
    // 1386\n255\n", and the RGB bytes follow directly. The match therefore leaves no room for
    // comments or other spacing in what pngtopnm writes.
    const std::string header = "P6\n" + std::to_string(png.width) + " " + std::to_string(png.height) + "\n255\n";
    const bytes ppm = read_file(file("frame.ppm"));
    // std::equal below is given no end for the PPM side, so the sizes must be known to agree
    // first.
    ASSERT_EQ(ppm.size(), header.size() + png.pixels.size());
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    EXPECT_TRUE(std::equal(png.pixels.begin(), png.pixels.end(),
                           ppm.begin() + static_cast<std::ptrdiff_t>(header.size())));
}

TEST_F(RawframeColour, WhiteBalanceFromTheNeutralOrTheFrame)
{
    make_sample("frame.raw", "RGGB");
    const sample_scene::area mid_gray = middle_of(15);
    // Guards the bare index above: if the chart is ever reordered, the test stops here instead of
    // measuring some coloured patch.
    ASSERT_STREQ(sample_scene::chart[15].name, "mid gray");

    // Without the camera's neutral the grays turn green.
    std::vector<std::string> unbalanced_options = sample_camera();
    // A neutral of 1,1,1 overrides the profile's and applies no correction between the channels.
    // The gray patch then shows the camera's own response, in which green stands above both red
    // and blue.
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
    // Patches 12 to 17 are the ones expected to be neutral. Judging several brightnesses catches a
    // balance that is right for one gray alone. The bound of 6 is wider than the chart tolerance
    // because the balance is estimated from the frame and not given.
    for (std::size_t patch = 12; patch < 18; ++patch) {
        const rgb mean = mean_in(balanced, middle_of(patch));
        EXPECT_LE(std::max({mean[0], mean[1], mean[2]}) - std::min({mean[0], mean[1], mean[2]}), 6)
            << sample_scene::chart[patch].name;
    }

    // Histogram levels, the same as the grayscale picture's.
    const process_result gray = rawframe({"preview", "frame.raw", "-o", "gray.png", "--gray", "--auto-levels"});
    const process_result colour = rawframe({"preview", "frame.raw", "-o", "colour.png", "--auto-levels"});
    // Cuts both levels out of the summary line and leaves off what follows, which differs between
    // gray and colour. Twenty-five characters just hold a line such as "black 100.0, white
    // 4000.0". The lambda is called after the status checks, as a line without "black" would make
    // substr throw.
    const auto levels = [](const std::string& line) { return line.substr(line.find("black"), 25); };
    ASSERT_EQ(gray.exit_status, 0) << gray.errors;
    ASSERT_EQ(colour.exit_status, 0) << colour.errors;
    EXPECT_EQ(levels(colour.output), levels(gray.output));
    EXPECT_EQ(levels(colour.output).rfind("black 1", 0), 0u) << colour.output;  // not the camera's 0

    // The same chart from the frame converted to 10 bits: the camera's white
    // level becomes 1023 with the frame.
    ASSERT_EQ(test_support::run({raw12to10_path(), "frame.raw"}, dir_).exit_status, 0);
    // raw12to10 leaves its result as out.crw in the working directory. One 10-bit step is worth
    // four 12-bit steps, so the coarser samples are allowed twice the error.
    EXPECT_LE(chart_error(preview("out.crw", "ten.png", sample_camera(10))), 2 * chart_tolerance);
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
    // The gray value for 2048 follows from 255 * 2048 / 4095 = 127.5 and a little more, rounded to
    // 128. With black at 4094 a sample of 4094 sits at the black level and gives 0, and with white
    // at 1000 a sample of 1000 gives 255.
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
        // The file is called .raw even for the 10-bit cases, so the tool has to tell the depth
        // from the size and not from the name.
        write_file(file("flat.raw"), layout_model::pack(values, c.bits));
        std::vector<std::string> args{"preview", "flat.raw", "--cell", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const process_result result = rawframe(args);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        const png_image_data png = read_png(file("flat.png"));
        // Without -o the picture goes to flat.png, which a later round replaces. This check must
        // precede front() and back().
        ASSERT_FALSE(png.pixels.empty());
        EXPECT_EQ(png.pixels.front(), c.top_gray);
        EXPECT_EQ(png.pixels.back(), c.bottom_gray);
    }
}

TEST_F(Rawframe, PreviewFilesGetTheUmasksMode)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    const process_result result =
        rawframe({"preview", "frame.raw", "--cell", "64"}, {"sh", "-c", "umask 027 && exec \"$@\"", "sh"});
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    // A new file is asked for with mode 0666, and a umask of 027 takes away group write and
    // everything for others, leaving 0640. A picture that kept the private mode 0600 of a typical
    // temporary file would fail here.
    EXPECT_EQ(fs::status(file("frame.png")).permissions(), fs::perms(0640));
}

TEST_F(Rawframe, PreviewWritesThroughLinksAndIntoFifos)
{
    write_file(file("frame.raw"), frame_of(small_frame, 12, 0, {4095, 4095, 4095, 4095}));
    write_file(file("target.png"), {'o', 'l', 'd'});
    fs::create_symlink("target.png", file("link.png"));
    // The reading end is opened before the tool runs. With O_NONBLOCK that succeeds at once though
    // nobody writes yet, and the tool's own open for writing then finds a reader and does not
    // hang.
    ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0644), 0);
    // The picture is small enough to wait in the pipe until read.
    const int pipe_reader = ::open(file("pipe.png").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe_reader, 0);

    const process_result linked = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "link.png"});
    const process_result piped = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "pipe.png"});
    // 65536 bytes is the usual capacity of a Linux pipe. The writer has ended by now, so a picture
    // that fitted into the pipe is fetched whole by one read.
    bytes through_pipe(1 << 16);
    const ssize_t got = ::read(pipe_reader, through_pipe.data(), through_pipe.size());
    // A failed read gives -1 and an empty pipe 0. Both become an empty file, which the size checks
    // below report, and not a huge unsigned length.
    through_pipe.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(pipe_reader);
    write_file(file("piped.png"), through_pipe);
    // As -o /dev/stdout does, by a link of its own: the picture becomes the
    // standard output, and the summary goes to standard error instead.
    fs::create_symlink("/proc/self/fd/1", file("stdout.png"));
    const process_result to_stdout = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "stdout.png"});
    write_file(file("from-stdout.png"), bytes(to_stdout.output.begin(), to_stdout.output.end()));

    EXPECT_EQ(linked.exit_status, 0) << linked.errors;
    // The link must survive with its target rewritten. Renaming a finished temporary file over
    // link.png would replace the link and leave target.png holding "old".
    EXPECT_TRUE(fs::is_symlink(file("link.png")));
    EXPECT_EQ(piped.exit_status, 0) << piped.errors;
    EXPECT_TRUE(fs::is_fifo(file("pipe.png")));
    EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.errors;
    EXPECT_TRUE(fs::is_symlink(file("stdout.png")));
    // Standard output now carries the picture, so a summary written there would corrupt the PNG.
    // The size follows from the cell of 64: 3720 / 64 = 58 and 2772 / 64 = 43, with remainders
    // dropped.
    EXPECT_EQ(to_stdout.errors.rfind("stdout.png: 58 x 43 sRGB,", 0), 0u) << to_stdout.errors;
    for (const char* written : {"target.png", "piped.png", "from-stdout.png"}) {
        const png_image_data png = read_png(file(written));
        EXPECT_EQ(png.width, small_frame.width / 64) << written;
        // Read with the default gray format, the colour picture gives one byte a pixel: 58 * 43 =
        // 2494.
        EXPECT_EQ(png.pixels.size(), std::size_t{small_frame.width / 64} * (small_frame.height / 64)) << written;
    }
    EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
}

// Through a link, a failed picture leaves the earlier one whole, and the
// failure is told once, with its reason.
TEST_F(Rawframe, PreviewThroughALinkKeepsTheEarlierPictureOnFailure)
{
    if (!test_support::can_make_mount_namespace(dir_)) {
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
    // Random samples hardly compress, so the PNG is bound to outgrow the 1 MiB disk. A uniform
    // frame could shrink enough to fit.
    write_file(file("frame.raw"), test_support::random_bytes(small_frame.input_file_size(), 39));
    fs::create_directory(file("disk"));
    // A 1 MiB file system, far too small for the picture, holding the
    // earlier one and a link to it.
    const process_result result = test_support::run(
        {"unshare", "-rm", "sh", "-c",
         "mount -t tmpfs -o size=1m tmpfs disk && cd disk && printf old > target.png && "
         "ln -s target.png link.png && \"$0\" preview ../frame.raw -o link.png; status=$?; "
         "[ \"$(cat target.png)\" = old ] || printf ' [earlier picture lost]' >&2; "
         "[ -L link.png ] || printf ' [link replaced]' >&2; "
         "! ls -A | grep -q '^[.]' || printf ' [temporary file left]' >&2; exit $status",
         rawframe_path()},
        dir_);

    EXPECT_EQ(result.exit_status, 1);
    // The script reports a lost picture, a replaced link or a leftover temporary file on standard
    // error, so comparing the whole text checks those three as well as the message being told
    // once. The checks have to run inside the script because the mounted disk is gone when it
    // ends.
    EXPECT_EQ(result.errors, "rawframe preview: link.png: cannot write: No space left on device\n");

    // A link to no file yet makes that file, and stays a link.
    fs::create_symlink("new.png", file("dangling.png"));
    const process_result made = rawframe({"preview", "frame.raw", "--cell", "64", "-o", "dangling.png"});
    EXPECT_EQ(made.exit_status, 0) << made.errors;
    // The link's target did not exist beforehand, so nothing could be opened through it without
    // creating it. Replacing the link itself would also yield a picture, but under the wrong name.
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
        rawframe({"preview", "frame.raw", "--auto-levels"}, test_support::traced({"-P", "frame.raw", "-e", "inject=read:error=EIO:when=70"}));
    // The -P filter counts calls on the frame alone, so reads made while loading libraries do not
    // shift the number. Call 70 is the ninth of the second pass, since 70 - 61 = 9, when writing
    // the picture is already under way. If the read pattern changes, the number in the call above
    // has to follow.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("rawframe preview: frame.raw: read error\n"), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::exists(file("frame.png")));
    // The error comes after output has begun, so the temporary file has to be removed as well as
    // the final name left unused.
    EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
}

TEST_F(Rawframe, PreviewStoppedBySignalsLeavesNothingAndDiesByThem)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot slow the run down";
    }
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(signal);
        // Given levels leave one pass, which writes the picture while it reads.
        const test_support::started_process tracer = test_support::start(
            command({"preview", "frame.raw", "--black", "0", "--white", "4095"},
                    test_support::traced({"-P", "frame.raw", "-e", "inject=read:delay_enter=50000"})),
            dir_);
        // A hidden file shows that the picture is being written, the moment at which a stop has
        // something to clean up. Each read is delayed by 50 ms, which keeps that state long enough
        // to be seen.
        EXPECT_TRUE(wait_for([&] { return !hidden_files(dir_).empty(); }));
        // The signal goes to the tracer's child, which is the tool itself. Sent to strace, it
        // would not test the tool's handling.
        EXPECT_TRUE(test_support::signal_process(test_support::first_child(tracer.pid), signal));
        const process_result result = test_support::finish(tracer);
        // strace ends by the same signal as the program it ran, so the result of the tracer stands
        // for that of the tool. A tool that cleaned up and then called exit would show a status
        // instead.
        EXPECT_EQ(result.killed_by, signal) << result.exit_status << " " << result.errors;
        EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
        EXPECT_FALSE(fs::exists(file("frame.png")));
        for (const std::string& left : hidden_files(dir_)) {
            fs::remove(file(left));  // so that the next round waits for its own
        }
    }
}

class RawframeConvert : public Rawframe {
protected:
    // The tool does not create the directory named by -o but refuses a missing one, as the usage
    // cases show, so it has to exist before the first run.
    void SetUp() override { fs::create_directory(out_); }
    const fs::path out_ = dir_ / "out";
};

TEST_F(RawframeConvert, ConvertsEveryGoodFrameAndReportsTheBadOne)
{
    const bytes a = test_support::random_bytes(small_frame.input_file_size(), 31);
    const bytes b = test_support::random_bytes(large_frame.input_file_size(), 32);
    write_file(file("a.raw"), a);
    write_file(file("b.raw"), b);
    // 1000 bytes match neither depth of a known geometry. With done.crw, which is a frame but
    // already in the target format, the batch holds two different reasons for refusal.
    write_file(file("bad.raw"), bytes(1000));
    write_file(file("done.crw"), bytes(small_frame.output_file_size()));

    // Three workers share four inputs and the bad file stands between the good ones, so this also
    // covers a worker carrying on with the next frame after a failure.
    const process_result result =
        rawframe({"convert", "-o", "out", "-j", "3", "a.raw", "bad.raw", "b.raw", "done.crw"});

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("bad.raw: unknown size"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("done.crw: already a 10-bit frame"), std::string::npos) << result.errors;
    EXPECT_TRUE(read_file(out_ / "a.crw") == layout_model::convert(a));
    EXPECT_TRUE(read_file(out_ / "b.crw") == layout_model::convert(b));
    EXPECT_FALSE(fs::exists(out_ / "bad.crw"));
    EXPECT_TRUE(hidden_files(out_).empty());

    // The same bytes as raw12to10's.
    ASSERT_EQ(test_support::run({raw12to10_path(), (dir_ / "b.raw").string()}, out_).exit_status, 0);
    // raw12to10 ran inside out_, hence the absolute path to its input, and wrote out.crw there.
    // This comes after the check for hidden files, so that check concerns rawframe alone.
    EXPECT_TRUE(read_file(out_ / "out.crw") == read_file(out_ / "b.crw"));
}

TEST_F(RawframeConvert, KeepsExistingOutputsUnlessForced)
{
    const bytes frame = test_support::random_bytes(small_frame.input_file_size(), 33);
    write_file(file("a.raw"), frame);
    write_file(out_ / "a.crw", {'o', 'l', 'd'});

    const process_result kept = rawframe({"convert", "-o", "out", "a.raw"});
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_NE(kept.errors.find("a.crw exists"), std::string::npos) << kept.errors;
    // The old bytes and not just the file's presence are compared, since an output that was opened
    // for writing and then given up would be there but empty.
    EXPECT_EQ(read_file(out_ / "a.crw"), (bytes{'o', 'l', 'd'}));

    const process_result forced = rawframe({"convert", "-o", "out", "--force", "a.raw"});
    EXPECT_EQ(forced.exit_status, 0) << forced.errors;
    EXPECT_TRUE(read_file(out_ / "a.crw") == layout_model::convert(frame));
}

TEST_F(RawframeConvert, RefusesCollidingOutputsByName)
{
    fs::create_directory(dir_ / "card");
    write_file(file("a.raw"), bytes(small_frame.input_file_size()));
    write_file(dir_ / "card" / "a.raw", bytes(small_frame.input_file_size()));
    // The name says .crw but the size is that of a 12-bit frame, so the tool has reason to convert
    // it. Its output would be out/c.crw again, the very file being read.
    write_file(out_ / "c.crw", bytes(small_frame.input_file_size()));

    const process_result twice = rawframe({"convert", "-o", "out", "a.raw", "card/a.raw"});
    // Clashing names are an error of the command line and stop the whole batch with 2, whereas an
    // output that merely exists fails its own frame with 1.
    EXPECT_EQ(twice.exit_status, 2);
    EXPECT_NE(twice.errors.find("a.raw and card/a.raw would both be written to out/a.crw"), std::string::npos)
        << twice.errors;
    // Neither input was converted first: the clash is found before any output is written.
    EXPECT_FALSE(fs::exists(out_ / "a.crw"));

    const process_result onto_input = rawframe({"convert", "-o", "out", "--force", "out/c.crw"});
    EXPECT_EQ(onto_input.exit_status, 2);
    EXPECT_NE(onto_input.errors.find("out/c.crw is an input and an output"), std::string::npos)
        << onto_input.errors;
    // --force permits replacing outputs but not destroying an input. The file still has the 12-bit
    // size, and a conversion in place would have shrunk it.
    EXPECT_EQ(fs::file_size(out_ / "c.crw"), small_frame.input_file_size());
}

TEST_F(RawframeConvert, DngExportsBothDepthsAndRefusesWhatItCannot)
{
    write_file(file("a.raw"), frame_of(small_frame, 12, 100));
    write_file(file("b.crw"), frame_of(large_frame, 10, 100));
    write_file(file("bad.raw"), bytes(1000));
    write_file(out_ / "kept.dng", {'o', 'l', 'd'});
    write_file(file("kept.raw"), frame_of(small_frame, 12, 100));

    // The batch has one frame of each depth, one file of unknown size and one whose output exists,
    // so two of the four are exported and each failure has its own message.
    const process_result result = rawframe({"dng", "-o", "out", "a.raw", "b.crw", "bad.raw", "kept.raw"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("rawframe dng: bad.raw: unknown size (1000 bytes)"), std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("kept.dng exists (--force replaces it)"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("exported 2 of 4 frames"), std::string::npos) << result.errors;
    EXPECT_EQ(read_file(out_ / "kept.dng"), (bytes{'o', 'l', 'd'}));
    // The frame and about a kilobyte of tags.
    EXPECT_GT(fs::file_size(out_ / "a.dng"), small_frame.input_file_size());
    EXPECT_LT(fs::file_size(out_ / "a.dng"), small_frame.input_file_size() + 2048);
    EXPECT_GT(fs::file_size(out_ / "b.dng"), large_frame.output_file_size());
    EXPECT_FALSE(fs::exists(out_ / "bad.dng"));
    EXPECT_TRUE(hidden_files(out_).empty());

    // Levels the 10-bit frame cannot hold are refused before anything is written.
    const process_result too_white = rawframe({"dng", "-o", "out", "--force", "a.raw", "b.crw", "--white", "4000"});
    EXPECT_EQ(too_white.exit_status, 2);
    // A white level of 4000 is fine for a.raw, which comes first, but one frame that cannot hold
    // it refuses the batch. Comparing the whole text shows that there is no report of exported
    // frames besides.
    EXPECT_EQ(too_white.errors, "rawframe dng: b.crw: white level 4000 is above 1023, the largest 10-bit sample\n");

    // The profile's line is named; an option overrides the profile.
    write_file(file("cam.profile"), {'w', 'h', 'i', 't', 'e', '=', '4', '0', '0', '0', '\n', 'b', 'a', 'd', '\n'});
    const process_result bad_profile = rawframe({"dng", "--profile", "cam.profile", "a.raw"});
    // A broken profile is found before the frame matters, and counts as a usage error.
    EXPECT_EQ(bad_profile.exit_status, 2);
    EXPECT_EQ(bad_profile.errors, "rawframe dng: cam.profile:2: expected `key = value`, got 'bad'\n");
    write_file(file("cam.profile"), {'w', 'h', 'i', 't', 'e', '=', '4', '0', '0', '0', '\n'});
    const process_result overridden =
        rawframe({"dng", "-o", "out", "--force", "--profile", "cam.profile", "--white", "1000", "b.crw"});
    // The profile alone would fail here, since 4000 is above the 1023 that a 10-bit sample can
    // hold. Success therefore shows that the level was checked after the option had replaced the
    // profile's value.
    EXPECT_EQ(overridden.exit_status, 0) << overridden.errors;
}

TEST_F(RawframeConvert, DngOnAFullDiskLeavesNothing)
{
    if (!test_support::can_make_mount_namespace(dir_)) {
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
    // The listing is made inside the script while the small disk is still mounted, because outside
    // the namespace out_ is the plain directory beneath. The script saves the tool's status first
    // so that ls cannot replace it.
    EXPECT_EQ(result.output, "");  // nothing left in the directory
}

TEST_F(RawframeConvert, InterruptedBatchLeavesOnlyCompleteOutputs)
{
    write_file(file("frame.raw"), test_support::random_bytes(large_frame.input_file_size(), 34));
    std::vector<std::string> frames;
    for (int i = 0; i < 24; ++i) {
        frames.push_back("f" + std::to_string(i) + ".raw");
        // Hard links give 24 inputs for the space of one. Copies of this 12-bit frame, 22498560
        // bytes in size, would need more than 500 MB.
        fs::create_hard_link(file("frame.raw"), file(frames.back()));
    }
    struct batch_command {
        const char* name;
        const char* extension;
        std::uint64_t output_size;
    };
    const std::uint64_t dng_size = large_frame.input_file_size() + 1176;  // the frame, its tags and strip table
    for (const batch_command& command : {batch_command{"convert", ".crw", large_frame.output_file_size()},
                                         batch_command{"dng", ".dng", dng_size}}) {
        // With one worker the frames are handled one after another, so f0 being finished means
        // that a later one is in progress and most of the batch is still to come.
        std::vector<std::string> argv{rawframe_path(), command.name, "-o", "out", "-j", "1"};
        argv.insert(argv.end(), frames.begin(), frames.end());
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
            SCOPED_TRACE(std::string(command.name) + ", signal " + std::to_string(signal));
            // The outputs of the round before must go, or the wait below would see the old f0 at
            // once and the tool would refuse the names as existing.
            for (const auto& entry : fs::directory_iterator(out_)) {
                fs::remove(entry.path());
            }
            const test_support::started_process batch = test_support::start(argv, dir_);
            // Signal once the first frame is done, while the next is written.
            EXPECT_TRUE(wait_for([&] { return fs::exists(out_ / (std::string("f0") + command.extension)); }));
            EXPECT_TRUE(test_support::signal_process(batch.pid, signal));
            const process_result result = test_support::finish(batch);

            // Dead by the signal itself, as a calling shell must see.
            EXPECT_EQ(result.killed_by, signal) << result.exit_status << " " << result.errors;
            EXPECT_NE(result.errors.find("interrupted"), std::string::npos) << result.errors;
            EXPECT_TRUE(hidden_files(out_).empty()) << ::testing::PrintToString(hidden_files(out_));
            std::size_t outputs = 0;
            for (const auto& entry : fs::directory_iterator(out_)) {
                // A finished output has exactly this size, so a frame cut short by the signal but
                // already under its final name would be caught here.
                EXPECT_EQ(entry.file_size(), command.output_size) << entry.path();
                ++outputs;
            }
            // With the full count of 24 the signal would have come too late, and the checks above
            // would have proved nothing about interruption.
            EXPECT_LT(outputs, 24u) << "the batch was not interrupted";
        }
    }
}

// Whether process `pid` has ended: gone, or dead and waiting for its parent.
bool has_ended(pid_t pid)
{
    // The file starts like "1234 (rawframe) S", so the state is the third word. Splitting at
    // blanks works as long as the program's name contains none.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    // If the process is gone the file does not open and the reads fail, which counts as ended. Z
    // is a zombie, the state in which a killed child of the tracer stays until strace collects it.
    return !stat || state == "Z" || state == "X";
}

TEST_F(RawframeConvert, ASecondInterruptEndsTheRunAtOnce)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot slow the run down";
    }
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    // Every read of the frame takes 6 s, so a stop after the current chunk
    // comes late; the second interrupt must not wait for it. (The tracer
    // itself only reports the end once the delay is over.)
    const test_support::started_process tracer = test_support::start(
        command({"convert", "-o", "out", "frame.raw"},
                test_support::traced({"-P", "frame.raw", "-e", "inject=read,pread64:delay_enter=6000000"})),
        dir_);
    EXPECT_TRUE(wait_for([&] { return !hidden_files(out_).empty(); }));
    // The temporary file appears before the first delayed read is sure to have begun. The pause
    // lets the tool settle into that read, so the first interrupt arrives while it is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t converter = test_support::first_child(tracer.pid);
    if (!test_support::signal_process(converter, SIGINT)) {
        // Without the tracer the run goes on at full speed and ends soon.
        test_support::signal_process(tracer.pid, SIGKILL);
        // Even a killed tracer has to be waited for before the test gives up.
        test_support::finish(tracer);
        FAIL() << "no converter to interrupt";
    }
    // A second SIGINT sent while the first is still pending would be merged with it, as ordinary
    // signals do not queue. The pause lets the first be delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(test_support::signal_process(converter, SIGINT));
    // The limit of 3 s lies well under the 6 s of one delayed read, so a tool that finished its
    // current chunk first would miss it. The shorter limit is why this does not use the fixture's
    // own wait_for.
    EXPECT_TRUE(test_support::wait_for([&] { return has_ended(converter); }, std::chrono::seconds(3)))
        << "still running 3 s after the second interrupt";
    // Ending at once does not excuse leaving the temporary file, and it must be gone by the time
    // the process is.
    EXPECT_TRUE(hidden_files(out_).empty()) << ::testing::PrintToString(hidden_files(out_));
    const process_result result = test_support::finish(tracer);
    EXPECT_EQ(result.killed_by, SIGINT) << result.exit_status << " " << result.errors;
    EXPECT_FALSE(fs::exists(out_ / "frame.crw"));
}

TEST_F(RawframeConvert, ClosedStandardErrorKeepsMessagesOutOfOutputs)
{
    // Failing frames among good ones, their messages written while other
    // workers have temporary files open.
    write_file(file("good.raw"), test_support::random_bytes(small_frame.input_file_size(), 35));
    write_file(file("bad.raw"), bytes(1000));
    std::vector<std::string> args{"convert", "-o", "out", "-j", "8"};
    for (int i = 0; i < 16; ++i) {
        for (const char* kind : {"good", "bad"}) {
            // Good and bad frames alternate on the command line, so with 8 workers messages are
            // likely to be written while outputs are open.
            const std::string name = kind + std::to_string(i) + ".raw";
            fs::create_hard_link(file(std::string(kind) + ".raw"), file(name));
            args.push_back(name);
        }
    }
    // A newly opened file gets the lowest free descriptor. With 2 closed at the start, a temporary
    // output could become descriptor 2 and collect the error messages; with 0, 1 and 2 closed, the
    // first three files opened are exposed to this.
    for (const std::vector<int>& closed : {std::vector<int>{2}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        for (const auto& entry : fs::directory_iterator(out_)) {
            fs::remove(entry.path());
        }
        const process_result result = rawframe(args, {}, closed);
        EXPECT_EQ(result.exit_status, 1);
        const bytes expected = layout_model::convert(read_file(file("good.raw")));
        for (int i = 0; i < 16; ++i) {
            const fs::path output = out_ / ("good" + std::to_string(i) + ".crw");
            // The whole content is compared, since a message written into an output could
            // overwrite samples without changing the file's size.
            EXPECT_TRUE(read_file(output) == expected) << output;
        }
    }
}

TEST_F(RawframeConvert, PathsThatCannotBeUsedFailTheirFrameOnly)
{
    write_file(file("good.raw"), test_support::random_bytes(small_frame.input_file_size(), 36));
    // A link that points to itself, so any path through it fails to resolve.
    fs::create_symlink("loop", file("loop"));
    const std::string long_stem(251, 's');  // the longest with room for ".crw"
    fs::create_hard_link(file("good.raw"), file(long_stem + ".raw"));
    // The name has no extension to replace, so adding ".crw" makes 259 characters, above the 255
    // that common Linux file systems allow. The input itself can still be opened, and the failure
    // belongs to the output.
    const std::string too_long_name(255, 'n');  // whose output name is too long
    fs::create_hard_link(file("good.raw"), file(too_long_name));
    std::string too_long_path;
    // Each turn adds two characters, and the loop ends just above the limit: 4098 where PATH_MAX
    // is 4096. The directories need not exist, because the system refuses the length before it
    // looks for them.
    while (too_long_path.size() <= PATH_MAX) {
        too_long_path += "d/";
    }
    too_long_path += "far.raw";

    const process_result result =
        rawframe({"convert", "-o", "out", "good.raw", "loop/x.raw", long_stem + ".raw", too_long_name, too_long_path});
    EXPECT_EQ(result.exit_status, 1) << result.errors;
    EXPECT_NE(result.errors.find("loop/x.raw: cannot open: Too many levels of symbolic links"), std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find(too_long_name + ": cannot write out/" + too_long_name + ".crw: File name too long"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find(too_long_path + ": cannot open: File name too long"), std::string::npos)
        << result.errors;
    const bytes expected = layout_model::convert(read_file(file("good.raw")));
    EXPECT_TRUE(read_file(out_ / "good.crw") == expected);
    // This output name is 251 + 4 = 255 characters long, the full length allowed. A temporary name
    // made by adding anything to it would be refused, so success shows that temporary names do not
    // grow with the output's.
    EXPECT_TRUE(read_file(out_ / (long_stem + ".crw")) == expected);
    EXPECT_TRUE(hidden_files(out_).empty()) << ::testing::PrintToString(hidden_files(out_));
}

TEST_F(RawframeConvert, RefusalsOfTheSystemAreReportedNotAborted)
{
    if (!can_run_unprivileged()) {
        GTEST_SKIP() << "setpriv not found: cannot run without root's privileges";
    }
    write_file(file("a.raw"), test_support::random_bytes(small_frame.input_file_size(), 37));
    write_file(file("b.raw"), test_support::random_bytes(small_frame.input_file_size(), 38));
    // Permissions are set explicitly because the mode of a new directory is cut by the umask of
    // whoever runs the tests, and the unprivileged user needs to write here.
    fs::permissions(out_, fs::perms(0777));
    give_away(out_);
    fs::create_directory(file("sealed"));
    // Mode 0666 lacks the execute bit, so even asking whether sealed/a.crw exists is denied. The
    // locked directory below can be searched but not written, which lets the run get further and
    // fail at its temporary file; hence the two different messages.
    fs::permissions(file("sealed"), fs::perms(0666));  // no one may search it
    fs::create_directory(file("locked"));
    fs::permissions(file("locked"), fs::perms(0555));  // no one may write in it
    struct refusal {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> limits;  // run behind these
        const char* message;
    };
    const refusal refusals[] = {
        {"unsearchable output directory", {"-o", "sealed", "a.raw"},
         {}, "a.raw: cannot write sealed/a.crw: Permission denied"},
        {"unwritable output directory", {"-o", "locked", "a.raw"},
         {}, "a.raw: cannot create a temporary file in locked: Permission denied"},
        // One process is all this user may have, so no worker thread starts.
        {"no threads", {"-o", "out", "-j", "2", "a.raw", "b.raw"},
         {"prlimit", "--nproc=1"}, "started 0 of 2 workers"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // The limits are placed behind the change of user, so the process limit counts the
        // unprivileged user's processes. Root would be exempt from it.
        const process_result result = rawframe_unprivileged(args, r.limits);
        EXPECT_EQ(result.exit_status, 1) << result.errors;
        EXPECT_NE(result.errors.find(r.message), std::string::npos) << result.errors;
    }
    // The last case is the one that writes to out_. Without any worker, no frame and no temporary
    // file may appear there.
    EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
