// rawframe dng as a user runs it: the files it exports and the frames and
// levels it refuses. What independent decoders read in those files is
// dng_test's; the batch behaviour dng shares with convert is
// rawframe_batch_test's.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fifo_reader.hpp"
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

// A frame's sidecar is read with it; a bad one fails that frame alone, one
// that is not a regular file is refused without waiting, and info tells
// which sidecar each frame has.
TEST_F(RawframeConvert, DngReadsEachFramesSidecar)
{
    using test_support::text_bytes;
    for (const char* name : {"a.raw", "b.raw", "c.raw", "d.raw"}) {
        write_file(file(name), frame_of(small_frame, 12, 100));
    }
    write_file(file("a.raw.profile"), text_bytes("iso = 200\nexposure = 1/125\n"));
    write_file(file("b.raw.profile"), text_bytes("# shot 2\niso = 0\n"));
    ASSERT_EQ(::mkfifo(file("c.raw.profile").c_str(), 0600), 0);

    const process_result result = rawframe({"dng", "-o", "out", "a.raw", "b.raw", "c.raw", "d.raw"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("rawframe dng: b.raw: b.raw.profile:2: iso: not a whole number from 1 to 65535\n"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("rawframe dng: c.raw: cannot read the sidecar c.raw.profile: not a regular file\n"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("exported 2 of 4 frames"), std::string::npos) << result.errors;
    EXPECT_TRUE(fs::exists(out_ / "a.dng"));
    EXPECT_FALSE(fs::exists(out_ / "b.dng"));
    EXPECT_FALSE(fs::exists(out_ / "c.dng"));
    EXPECT_TRUE(fs::exists(out_ / "d.dng"));

    const process_result info = rawframe({"info", "a.raw", "b.raw", "c.raw", "d.raw"});
    EXPECT_EQ(info.exit_status, 1);
    EXPECT_NE(info.output.find("a.raw: camera facts from the sidecar a.raw.profile\n"), std::string::npos)
        << info.output;
    EXPECT_EQ(info.output.find("d.raw: camera facts"), std::string::npos) << info.output;
    EXPECT_NE(info.errors.find("rawframe info: b.raw: b.raw.profile:2: iso: not a whole number"), std::string::npos)
        << info.errors;

    // A frame whose name is as long as a name can be has no room for a sidecar.
    const std::string longest = std::string(251, 'l') + ".raw";
    write_file(file(longest), frame_of(small_frame, 12, 100));
    const process_result long_name = rawframe({"dng", "-o", "out", longest});
    EXPECT_EQ(long_name.exit_status, 0) << long_name.errors;
}

// A sidecar that another user planted beside root's frame, in a directory
// anyone may write, is ignored by every command that reads sidecars, with a
// warning naming it; the frame is written from the other facts. Read, this
// sidecar would fail the frame.
TEST_F(RawframeConvert, AnotherUsersSidecarIsIgnoredWithAWarning)
{
    if (::geteuid() != 0 || !test_support::can_run_unprivileged()) {
        GTEST_SKIP() << "needs root and setpriv: the sidecar must be another user's";
    }
    fs::permissions(dir_, fs::perms(01777));
    write_file(file("frame.raw"), frame_of(small_frame, 12, 100));
    const auto plant = [&](const char* script) {
        fs::remove_all(file("frame.raw.profile"));
        std::vector<std::string> argv = test_support::as_unprivileged();
        argv.insert(argv.end(), {"sh", "-c", script});
        return test_support::run(argv, dir_).exit_status == 0;
    };
    struct planting {
        const char* script;
        const char* whose;
    };
    const planting plantings[] = {
        {"echo 'iso = 0' > frame.raw.profile", "another user's file"},
        {"mkdir frame.raw.profile", "another user's file"},
        {"mkfifo frame.raw.profile", "another user's FIFO"},
    };
    struct sidecar_reader {
        std::vector<std::string> args;
        const char* output;  // made
    };
    const sidecar_reader readers[] = {
        {{"dng", "-o", "out", "--force", "frame.raw"}, "out/frame.dng"},
        {{"info", "-o", "out", "frame.raw"}, "out/frame.histogram.png"},
        {{"info", "frame.raw"}, ""},
        {{"preview", "frame.raw", "--cell", "64"}, "frame.png"},
    };
    for (const planting& p : plantings) {
        ASSERT_TRUE(plant(p.script));
        for (const sidecar_reader& r : readers) {
            SCOPED_TRACE(std::string(p.script) + ", " + ::testing::PrintToString(r.args));
            fs::remove(file("out/frame.histogram.png"));
            const process_result result = rawframe(r.args, {"timeout", "-s", "KILL", "20"});
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            EXPECT_EQ(result.errors.find("rawframe " + r.args.front() +
                                         ": frame.raw: warning: ignoring the sidecar frame.raw.profile: " + p.whose +
                                         "\n"),
                      0u)
                << result.errors;
            EXPECT_EQ(result.output.find("camera facts from the sidecar"), std::string::npos) << result.output;
            if (*r.output != '\0') {
                EXPECT_GT(fs::file_size(file(r.output)), 0u);
            }
        }
    }

    ASSERT_TRUE(plant(plantings[0].script));
    // Beside that user's own frame, the sidecar is theirs to give: read, and here refused.
    test_support::give_away(file("frame.raw"));
    const process_result theirs = rawframe({"dng", "-o", "out", "--force", "frame.raw"});
    EXPECT_EQ(theirs.exit_status, 1);
    EXPECT_NE(theirs.errors.find("frame.raw: frame.raw.profile:1: iso: not a whole number"), std::string::npos)
        << theirs.errors;
}

// The profile and the sidecar are looked at before they are opened, and
// opened only when they are regular files, never as a controlling terminal.
TEST_F(RawframeConvert, ProfilesAreOpenedOnlyAsRegularFilesAndNeverAsATerminal)
{
    if (!test_support::on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot watch the run";
    }
    write_file(file("frame.raw"), frame_of(small_frame, 12, 100));
    write_file(file("frame.raw.profile"), test_support::text_bytes("iso = 200\n"));
    write_file(file("cam.profile"), test_support::text_bytes("iso = 100\n"));
    const fs::path trace = file("trace");
    struct opened_case {
        std::vector<std::string> args;
        std::string name;  // as the calls name it
        bool regular;      // so opened for reading
        int status;
    };
    const opened_case cases[] = {
        {{"--profile", "cam.profile"}, "\"cam.profile\"", true, 0},
        {{}, "\"frame.raw.profile\"", true, 0},
        {{"--profile", "/dev/zero"}, "\"/dev/zero\"", false, 2},
        {{"--profile", "/dev/tty"}, "\"/dev/tty\"", false, 2},
    };
    for (const opened_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"dng", "--force", "-o", "out", "frame.raw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const process_result result =
            rawframe(args, test_support::traced({"-e", "trace=open,openat,openat2"}, trace.string()));
        EXPECT_EQ(result.exit_status, c.status) << result.errors;
        std::vector<std::string> opens;
        std::ifstream calls(trace);
        for (std::string line; std::getline(calls, line);) {
            if (line.find(c.name) != std::string::npos && line.find("O_PATH") == std::string::npos) {
                opens.push_back(line);
            }
        }
        if (!c.regular) {
            EXPECT_TRUE(opens.empty()) << ::testing::PrintToString(opens);
            EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
            continue;
        }
        ASSERT_FALSE(opens.empty());
        for (const std::string& open : opens) {
            EXPECT_NE(open.find("O_NOCTTY"), std::string::npos) << open;
        }
    }
}

// A value that does not parse is a usage error naming its option, before
// anything is written.
TEST_F(RawframeConvert, DngRefusesBadFactsNamingTheOption)
{
    write_file(file("a.raw"), frame_of(small_frame, 12, 100));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--time", "2026-02-30T17:30:00"}, "--time '2026-02-30T17:30:00': not a date and time"},
        {{"--time", "2026-12-24T17:30:00+15:00"}, "--time '2026-12-24T17:30:00+15:00': not a date and time"},
        {{"--iso", "70000"}, "--iso '70000': not a whole number from 1 to 65535"},
        {{"--exposure", "1/0"}, "--exposure '1/0': not seconds"},
        {{"--f-number", "nan"}, "--f-number 'nan': not a number from 0.5 to 1000"},
        {{"--focal-length", "-1"}, "--focal-length '-1': not a number"},
        {{"--lens", ""}, "--lens '': must be non-empty printable text"},
        {{"--levels-bits", "13"}, "--levels-bits '13': not 10, 12, 14 or 16"},
        {{"--levels-bits", "10", "--white", "4000"}, "--white '4000': not a whole number from 1 to 1023"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args{"dng", "-o", "out", "a.raw"};
        args.insert(args.end(), options.begin(), options.end());
        const process_result result = rawframe(args);
        EXPECT_EQ(result.exit_status, 2) << message;
        EXPECT_EQ(result.errors.find("rawframe dng: " + message), 0u) << result.errors;
        EXPECT_TRUE(fs::is_empty(out_));
    }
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

// A FIFO takes a DNG of strips, written in order; a compressed one, whose
// header is written last, is refused before its reader gets a byte.
TEST_F(RawframeConvert, DngToAFifoIsWholeOrNothing)
{
    write_file(file("a.raw"), frame_of(small_frame, 12, 100));
    for (const char* compression : {"--force", "--compress"}) {
        SCOPED_TRACE(compression);
        fs::remove(out_ / "a.dng");
        ASSERT_EQ(::mkfifo((out_ / "a.dng").c_str(), 0600), 0);
        process_result result;
        const std::size_t got = test_support::bytes_through_fifo(out_ / "a.dng", [&] {
                                    result = rawframe({"dng", "--force", compression, "-o", "out", "a.raw"});
                                }).size();
        if (std::string(compression) == "--force") {
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            EXPECT_GT(got, small_frame.input_file_size());
        } else {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_NE(result.errors.find("rawframe dng: a.raw: a compressed DNG cannot be written to a pipe or FIFO"),
                      std::string::npos)
                << result.errors;
            EXPECT_EQ(got, 0u);
        }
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


// On a terminal the progress bar is redrawn in place; what the run tells of
// a frame (here the white balance it estimated) clears the bar's line first,
// so that no message runs on from the bar's text. Without a terminal there
// is no bar.
TEST_F(RawframeConvert, MessagesOfFramesClearTheProgressBarsLine)
{
    if (!test_support::on_path("script")) {
        GTEST_SKIP() << "util-linux's script is not installed";
    }
    std::vector<std::string> inputs;
    for (const char* name : {"a.raw", "b.raw", "c.raw"}) {
        write_file(file(name), frame_of(small_frame, 12, 1000, std::vector<std::uint16_t>(1000, 3000)));
        inputs.emplace_back(name);
    }
    std::string line = "'" + rawframe_path() + "' dng --force -j 1 -o out";
    for (const std::string& input : inputs) {
        line += " " + input;
    }
    // script gives the run a terminal of its own and copies what it shows.
    const process_result shown = test_support::run({"script", "-qec", line, "/dev/null"}, dir_);
    ASSERT_EQ(shown.exit_status, 0) << shown.output;
    for (const std::string& input : inputs) {
        EXPECT_NE(shown.output.find("\r\033[Krawframe dng: " + input + ": white balance estimated from the frame: "),
                  std::string::npos)
            << shown.output;
    }
    EXPECT_EQ(shown.output.find("GB/srawframe"), std::string::npos) << shown.output;

    const process_result plain = rawframe({"dng", "--force", "-o", "out", "a.raw"});
    ASSERT_EQ(plain.exit_status, 0) << plain.errors;
    EXPECT_EQ(plain.errors.find('\r'), std::string::npos) << plain.errors;
}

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
            // The white level and balance given: the fill would be found as
            // where the samples pile up, and its colour balanced.
            const process_result result = rawframe({"dng", compression, "--force", "-o", "out", "--black", c.black,
                                                    "--white", "1023", "--wb", "none", "a.raw"});
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            EXPECT_EQ(result.errors.substr(0, result.errors.find("exported")), c.warning);
            EXPECT_GT(fs::file_size(out_ / "a.dng"), 0u);
        }
    }
}

// The date and exposure of each frame, from its file's time, its sidecar
// and the command line, as exiftool and LibRaw read them back.
TEST_F(RawframeConvert, DngStatesEachFramesTimeAndExposure)
{
    if (!test_support::on_path("exiftool") || !test_support::on_path("raw-identify")) {
        GTEST_SKIP() << "exiftool or LibRaw's raw-identify is not installed";
    }
    using test_support::text_bytes;
    // An hour east of UTC, for the rawframe runs this test starts.
    ASSERT_EQ(::setenv("TZ", "UTC-1", 1), 0);
    write_file(file("a.raw"), frame_of(small_frame, 12, 100));
    write_file(file("b.raw"), frame_of(small_frame, 12, 100));
    // 2026-12-24 16:30:00 UTC.
    const std::array<timespec, 2> times{timespec{1798129800, 0}, timespec{1798129800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file("a.raw").c_str(), times.data(), 0), 0);
    write_file(file("b.raw.profile"), text_bytes("iso = 200\nexposure = 1/60\ntime = 2026-01-02T03:04:05\n"));

    struct dated {
        std::vector<std::string> options;
        const char* frame;
        std::vector<std::string> tags;  // exiftool -s -s lines
        const char* timestamp;          // raw-identify's
    };
    const dated cases[] = {
        {{}, "a", {"DateTimeOriginal: 2026:12:24 17:30:00", "OffsetTimeOriginal: +01:00"}, "Thu Dec 24 17:30:00 2026"},
        {{"--f-number", "4"},
         "b",
         {"DateTimeOriginal: 2026:01:02 03:04:05", "ISO: 200", "ExposureTime: 1/60", "FNumber: 4.0"},
         "Fri Jan  2 03:04:05 2026"},
        // The command line over the sidecar.
        {{"--time", "2025-05-05T05:05:05+02:00", "--iso", "800"},
         "b",
         {"DateTimeOriginal: 2025:05:05 05:05:05", "OffsetTimeOriginal: +02:00", "ISO: 800", "ExposureTime: 1/60"},
         "Mon May  5 05:05:05 2025"},
    };
    for (const dated& c : cases) {
        SCOPED_TRACE(std::string(c.frame) + ".raw");
        std::vector<std::string> argv{"dng", "--force", "-o", "out"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(std::string(c.frame) + ".raw");
        const process_result exported = rawframe(argv);
        ASSERT_EQ(exported.exit_status, 0) << exported.errors;
        const std::string dng = (out_ / (std::string(c.frame) + ".dng")).string();
        const process_result tags = test_support::run({"exiftool", "-s", "-s", "-a", dng}, dir_);
        for (const std::string& tag : c.tags) {
            EXPECT_NE(tags.output.find(tag + "\n"), std::string::npos) << tag << " in\n" << tags.output;
        }
        const process_result identified = test_support::run({"raw-identify", "-v", dng}, dir_);
        EXPECT_NE(identified.output.find(std::string("Timestamp: ") + c.timestamp + "\n"), std::string::npos)
            << identified.output;
    }
}

}  // namespace
