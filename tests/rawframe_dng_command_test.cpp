// rawframe dng as a user runs it: the files it exports and the frames and
// levels it refuses. What independent decoders read in those files is
// dng_test's; the batch behaviour dng shares with convert is
// rawframe_batch_test's.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "layout_frames.hpp"
#include "rawframe_fixture.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using rawframe_tests::frame_of;
using rawframe_tests::rawframe_path;
using rawframe_tests::RawframeConvert;
using test_support::bytes;
using test_support::large_frame;
using test_support::process_result;
using test_support::read_file;
using test_support::small_frame;
using test_support::write_file;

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
    EXPECT_GT(fs::file_size(out_ / "a.dng"), small_frame.input_file_size());
    // The directories, and a preview of 232 x 173 pixels: cells of 16 x 16.
    EXPECT_LT(fs::file_size(out_ / "a.dng"), small_frame.input_file_size() + 2048 + 232 * 173 * 3);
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
    EXPECT_EQ(bad_profile.errors, "rawframe dng: cam.profile:2: expected `key = value`\n");
    write_file(file("cam.profile"), {'w', 'h', 'i', 't', 'e', '=', '4', '0', '0', '0', '\n'});
    const process_result overridden =
        rawframe({"dng", "-o", "out", "--force", "--profile", "cam.profile", "--white", "1000", "b.crw"});
    EXPECT_EQ(overridden.exit_status, 0) << overridden.errors;
}

TEST_F(RawframeConvert, DngOnAFullDiskLeavesNothing)
{
    if (!test_support::can_make_mount_namespace(dir_)) {
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
    // Random samples, which do not compress.
    write_file(file("a.raw"), test_support::random_bytes(small_frame.input_file_size(), 7));
    for (const char* compression : {"", "--compress"}) {
        SCOPED_TRACE(compression);
        // A 2 MiB file system, far too small for the output, mounted for this run alone.
        const process_result result = test_support::run(
            {"unshare", "-rm", "sh", "-c",
             "mount -t tmpfs -o size=2m tmpfs out && \"$0\" dng $1 -o out a.raw; status=$?; ls -A out; exit $status",
             rawframe_path(), compression},
            dir_);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.errors.find("rawframe dng: a.raw: write error: No space left on device"), std::string::npos)
            << result.errors;
        EXPECT_EQ(result.output, "");  // nothing left in the directory
    }
}

// A u16 word above its bits fails that frame, compressed as uncompressed.
TEST_F(RawframeConvert, DngRefusesASampleAboveItsBits)
{
    const test_support::described_frame frame{{rawformat::layout::u16le, 12}, 300, 40};
    std::vector<std::uint16_t> samples(std::size_t{frame.width} * frame.height, 4095);
    samples.back() = 4096;
    write_file(file("high.raw"), test_support::frame_file_of(frame, samples));
    for (const char* compression : {"--force", "--compress"}) {
        SCOPED_TRACE(compression);
        std::vector<std::string> args{"dng", compression, "-o", "out", "high.raw"};
        const std::vector<std::string> description = frame.options();
        args.insert(args.end(), description.begin(), description.end());
        const process_result result = rawframe(args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.errors.find("high.raw: a sample does not fit the output"), std::string::npos)
            << result.errors;
        EXPECT_FALSE(fs::exists(out_ / "high.dng"));
        EXPECT_TRUE(hidden_files(out_).empty());
    }
}

}  // namespace

// A black level above more than 1 % of a frame's samples is warned of,
// naming the frame, the level and the share; the file is written all the
// same and the status is unchanged. Each frame's samples are its fill but
// for `dark` leading ones at 0.
TEST_F(RawframeConvert, DngWarnsOfABlackLevelAboveManySamples)
{
    const std::size_t samples = std::size_t{small_frame.width} * small_frame.height;
    struct warning_case {
        const char* black;
        std::uint16_t fill;
        std::size_t dark;
        const char* warning;  // "" for none
    };
    const warning_case cases[] = {
        // 10-bit data with a 12-bit camera's level: most of it below.
        {"256", 200, 0, "rawframe dng: a.raw: warning: black level 256 is above 100.0% of the samples\n"},
        {"64", 500, samples * 3 / 100, "rawframe dng: a.raw: warning: black level 64 is above 3.0% of the samples\n"},
        // Noise just below black, under 1 %.
        {"64", 500, samples / 200, ""},
        // One site of the four lies below its level.
        {"64,64,64,600", 500, 0, "rawframe dng: a.raw: warning: black level 64,64,64,600 is above 25.0% of the samples\n"},
        {"0", 0, 0, ""},
    };
    for (const warning_case& c : cases) {
        write_file(file("a.raw"), frame_of(small_frame, 10, c.fill, std::vector<std::uint16_t>(c.dark, 0)));
        for (const char* compression : {"--force", "--compress"}) {
            SCOPED_TRACE(std::string("black ") + c.black + ", " + std::to_string(c.dark) + " dark, " + compression);
            const process_result result = rawframe({"dng", compression, "--force", "-o", "out", "--black", c.black,
                                                    "a.raw"});
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            EXPECT_EQ(result.errors.substr(0, result.errors.find("exported")), c.warning);
            EXPECT_GT(fs::file_size(out_ / "a.dng"), 0u);
        }
    }
}
