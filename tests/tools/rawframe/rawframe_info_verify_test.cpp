// rawframe info and verify as a user runs them, and what every command
// shares: usage errors, help and version, refusing FIFOs as inputs, and a
// standard output that cannot be written.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "layout_frames.hpp"
#include "layout_model.hpp"
#include "rawframe_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using rawframe_tests::frame_of;
using rawframe_tests::Rawframe;
using test_support::bytes;
using test_support::large_frame;
using test_support::process_result;
using test_support::small_frame;
using test_support::write_file;

// Status 2 alone would not tell which argument was at fault, so each run must also print the text
// of its row on standard error. The checks are EXPECTs, so one failing row still lets the others
// run, and each prints its own arguments on failure.
TEST_F(Rawframe, UsageErrorsNameTheArgumentAndGiveStatus2)
{
    // `named` is looked for anywhere in standard error, not compared with the whole message. A row
    // can therefore name an option alone or quote as much of the wording as matters to it.
    struct usage {
        std::vector<std::string> args;
        const char* named;
    };
    // No file called x is made here, so these faults have to be found in the arguments themselves.
    // The matrix rows are near misses of different kinds. 1 to 9 has determinant zero as typed.
    // The 1e-7 diagonal has a tiny but nonzero one, lost when its entries round to zero. In the
    // last, the first two rows differ by 0.0000004 in one entry, so they become equal once
    // rounded. Equal black and white levels are refused just as reversed ones are.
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
        {{"convert", "-o", "no-such-dir/deeper", "x"}, "no-such-dir/deeper"},
        {{"convert", "-o", "loop", "x"}, "loop: Too many levels of symbolic links"},
        {{"dng", "--cfa", "RGBG", "x"}, "--cfa 'RGBG'"},
        {{"dng", "--black", "1,2", "x"}, "--black '1,2'"},
        {{"dng", "--white", "5000", "x"}, "--white '5000'"},
        {{"dng", "--black", "900", "--white", "900", "x"}, "black level 900 is not below white level 900"},
        {{"dng", "--color-matrix", "1,2,3,4,5,6,7,8,9", "x"}, "singular"},
        {{"dng", "--color-matrix", "1e-7,0,0,0,1e-7,0,0,0,1e-7", "x"}, "singular once rounded"},
        {{"preview", "x", "--color-matrix", "1,1,0,1,1.0000004,0,0,0,1"}, "singular once rounded"},
        {{"dng", "--neutral", "nan,1,1", "x"}, "'nan' is not a finite number"},
        {{"dng", "--profile", "no-such-profile", "x"}, "no-such-profile"},
        // An empty name names no file.
        {{"dng", "--profile", "", "x"}, "--profile"},
        {{"preview", "x", "-o", ""}, "--output"},
    };
    // A link to itself cannot be resolved, and the system reports that as "Too many levels of
    // symbolic links". The convert row with -o loop expects this text, so the link has to exist
    // before the runs start.
    fs::create_symlink("loop", file("loop"));
    for (const usage& u : usages) {
        const process_result result = rawframe(u.args);
        EXPECT_EQ(result.exit_status, 2) << ::testing::PrintToString(u.args);
        EXPECT_NE(result.errors.find(u.named), std::string::npos)
            << ::testing::PrintToString(u.args) << ": " << result.errors;
    }
}

// Each fault of a description, in every command that reads frames: status
// 2, the option named, nothing written.
TEST_F(Rawframe, BadDescriptionsAreUsageErrorsThatWriteNothing)
{
    // The size is 3040 rows of 6112 bytes, 18580480 in all, which is what the conversions further
    // down describe with --size 4056x3040 and --stride 6112. One file thus serves the refused
    // descriptions and the one that must succeed.
    write_file(file("frame.raw"), bytes(18580480));
    fs::create_directory(file("out"));
    struct usage {
        std::vector<std::string> description;
        const char* message;
    };
    // The numbers sit just past each limit. 4056 samples in groups of two to 3 bytes take 6084
    // bytes, so a stride of 6083 is one short. The largest size needs about twice 2^64 bytes, and
    // the largest offset, 2^64 - 1, plus the 8 bytes of a 2 x 2 frame would wrap round to 7.
    // Arithmetic in 64 bits without an overflow check would take either for a small file.
    const usage usages[] = {
        {{"--layout", "mipi2", "--bits", "12", "--size", "8x2"}, "--layout 'mipi2': not a layout"},
        {{"--layout", "mipi", "--bits", "16", "--size", "8x2"}, "--bits '16': mipi has 10, 12 or 14 bits"},
        {{"--layout", "u16le", "--bits", "8", "--size", "8x2"}, "--bits '8': u16le has 10, 12, 14 or 16 bits"},
        {{"--layout", "mipi", "--bits", "12", "--size", "4055x3040"},
         "--size '4055x3040': a row of 4055 samples is not whole mipi 12-bit groups of 2 samples"},
        {{"--layout", "msb16le", "--bits", "10", "--size", "12x2"}, "whole msb16le 10-bit groups of 8"},
        {{"--layout", "mipi", "--bits", "12", "--size", "4056x3040", "--stride", "6083"},
         "--stride '6083': shorter than a row of 4056 mipi 12-bit samples (6084 bytes)"},
        {{"--layout", "mipi", "--bits", "12", "--size", "0x3040"}, "--size '0x3040'"},
        {{"--layout", "mipi", "--bits", "12", "--size", "4056x0"}, "--size '4056x0'"},
        {{"--layout", "mipi", "--bits", "12", "--size", "4056"}, "--size '4056'"},
        {{"--layout", "mipi", "--bits", "12", "--size", "4056x-1"}, "--size '4056x-1'"},
        {{"--layout", "u16le", "--bits", "16", "--size", "4294967294x4294967295"}, "more bytes than a file can hold"},
        {{"--layout", "u16le", "--bits", "16", "--size", "2x2", "--offset", "18446744073709551615"},
         "more bytes than a file can hold"},
        {{"--layout", "u16le", "--bits", "16", "--size", "2x2", "--offset", "0x10"}, "--offset '0x10'"},
        {{"--bits", "12"}, "--bits requires --layout"},
        {{"--stride", "100"}, "--stride requires --layout"},
        {{"--layout", "mipi", "--bits", "12"}, "--layout requires --size"},
        {{"--layout", "mipi", "--size", "8x2"}, "--layout requires --bits"},
    };
    // Each command is run with each faulty description, so a command that checked its options
    // differently would show up here. frame.crw does not exist when verify names it: the fault in
    // the description has to be told, not the missing file.
    const std::vector<std::vector<std::string>> commands = {
        {"info", "frame.raw"}, {"verify", "frame.raw", "frame.crw"}, {"preview", "frame.raw"},
        {"convert", "-o", "out", "frame.raw"}, {"dng", "-o", "out", "frame.raw"}};
    for (const auto& command : commands) {
        for (const usage& u : usages) {
            std::vector<std::string> args = command;
            args.insert(args.end(), u.description.begin(), u.description.end());
            SCOPED_TRACE(::testing::PrintToString(args));
            const process_result result = rawframe(args);
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_NE(result.errors.find(u.message), std::string::npos) << result.errors;
            // Usage errors belong on standard error. Standard output stays empty, so a script
            // reading it never takes a refusal for a result.
            EXPECT_EQ(result.output, "");
        }
    }
    // What --to and a description cannot make together.
    const std::vector<std::string> mipi{"--layout", "mipi", "--bits", "12", "--stride", "6112"};
    // Each row is added to the same mipi 12-bit description, so the input is valid and only the
    // target can be at fault. A row of 4058 samples is whole in 12-bit groups of 2 but not in
    // 10-bit groups of 4. An empty message marks a row that has to succeed.
    const usage conversions[] = {
        {{"--size", "4056x3040", "--to", "mipi:16"}, "--to 'mipi:16': mipi has 10, 12 or 14 bits"},
        {{"--size", "4056x3040", "--to", "raw10"}, "--to 'raw10': not a layout"},
        {{"--size", "4058x3040", "--to", "mipi:10"}, "a row of 4058 samples is not whole mipi 10-bit groups of 4 samples"},
        {{"--size", "4056x3040"}, ""},  // a 12-bit frame to the .crw frame: fine
    };
    for (const usage& u : conversions) {
        std::vector<std::string> args{"convert", "-o", "out", "frame.raw"};
        args.insert(args.end(), mipi.begin(), mipi.end());
        args.insert(args.end(), u.description.begin(), u.description.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const process_result result = rawframe(args);
        // The empty message doubles as the sign of success and selects status 0. The search on the
        // next line then finds an empty string at position 0, so it holds for that row without a
        // special case.
        EXPECT_EQ(result.exit_status, *u.message == '\0' ? 0 : 2) << result.errors;
        EXPECT_NE(result.errors.find(u.message), std::string::npos) << result.errors;
    }
    // This one name proves two things: the last conversion wrote its frame, and none of the
    // refused runs before it, convert or dng, left a file in out. It has to come before the run
    // below, which is pointed at the same directory.
    EXPECT_EQ(test_support::names_starting_with(file("out"), ""), std::vector<std::string>{"frame.crw"});
    // Without --to, only 12-bit frames convert, described ones too.
    const process_result u16 = rawframe({"convert", "-o", "out", "--force", "frame.raw", "--layout", "u16le",
                                         "--bits", "14", "--size", "4056x3040"});
    // out/frame.crw is already there from the conversion above, so --force keeps its presence from
    // being the reason for the refusal. The description would also need 4056 x 2 x 3040 bytes,
    // more than the file has, yet the message expected is the one about the depth.
    EXPECT_EQ(u16.exit_status, 2);
    EXPECT_NE(u16.errors.find("a 14-bit frame: --to names the format"), std::string::npos) << u16.errors;
}

// Opening a FIFO for reading normally blocks until something opens it for writing. A command that
// opened its input without care would hang here, so each run is put under a time limit.
TEST_F(Rawframe, EverySubcommandRefusesFifosAtOnce)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    // An ASSERT, since without the pipe every run below would fail over a missing file instead and
    // tell nothing about FIFOs.
    ASSERT_EQ(::mkfifo(file("pipe.raw").c_str(), 0644), 0);
    fs::create_directory(file("out"));
    struct refusal {
        std::vector<std::string> args;
        int status;
    };
    // verify answers 2 because it keeps 1 for frames that differ; the others answer 1 for an input
    // they cannot use. The convert row puts the pipe before a good frame, to show that a refused
    // input does not stop the ones after it.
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
        // A run killed by the time limit ends with neither 1 nor 2, so a hang cannot pass for a
        // refusal.
        EXPECT_EQ(result.exit_status, r.status) << result.errors;
        EXPECT_NE(result.errors.find("pipe.raw: "), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
    }
    // The full size shows that convert went on to frame.raw after refusing the pipe and finished
    // its output.
    EXPECT_EQ(fs::file_size(file("out") / "frame.crw"), small_frame.output_file_size());
}

TEST_F(Rawframe, ControlCharactersInNamesAreEscapedInMessages)
{
    // A line break, and the escape sequence that turns a terminal's text red.
    const std::string name = "a\nb\x1b[31m";
    // The form expected in messages: the line break becomes a backslash and n, and the escape byte
    // becomes \x1B with upper-case digits. The characters after it, [31m, are printable and stay
    // as they are.
    const std::string shown = "a\\nb\\x1B[31m";
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    fs::create_directory(file("out"));
    write_file(file(name + ".raw"), bytes(small_frame.input_file_size()));
    // The old output makes convert refuse to overwrite, since its row passes no --force. That
    // brings the name into the message twice, once as the input and once within the output's path,
    // and both have to be escaped.
    write_file(file("out") / (name + ".crw"), {'o', 'l', 'd'});
    struct message_case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The rows reach different messages with the same name: missing inputs, a file of the wrong
    // kind, outputs that cannot be made, and option values. Where a list has one bad item, as in
    // --black and --neutral, the message quotes the whole value and then the item, so the escape
    // byte has to be replaced in both places.
    const message_case cases[] = {
        {{"info", name + "-missing.raw"}, "rawframe info: " + shown + "-missing.raw: No such file"},
        {{"verify", name + "-missing.raw", "frame.crw"}, "rawframe verify: " + shown + "-missing.raw: No such file"},
        {{"verify", "frame.raw", name + ".raw"}, "rawframe verify: " + shown + ".raw: 12-bit packed"},
        {{"preview", name + "-missing.raw"}, "rawframe preview: " + shown + "-missing.raw: No such file"},
        {{"preview", "frame.raw", "-o", name + "/x.png"}, "rawframe preview: " + shown + "/x.png: cannot create"},
        {{"convert", "-o", "out", name + "-missing.raw"},
         "rawframe convert: " + shown + "-missing.raw: cannot open: No such file"},
        {{"convert", "-o", "out", name + ".raw"}, "rawframe convert: " + shown + ".raw: out/" + shown + ".crw exists"},
        {{"dng", "-o", "out", name + "-missing.raw"}, "rawframe dng: " + shown + "-missing.raw: cannot open: No such file"},
        // A usage error names the directory, one that cannot be made.
        {{"convert", "-o", name + "/deeper", "frame.raw"}, shown + "/deeper"},
        {{"dng", "-o", name + "/deeper", "frame.raw"}, shown + "/deeper"},
        // An option's value is shown as typed, escaped.
        {{"dng", "-o", "out", "frame.raw", "--lens", name}, "rawframe dng: --lens '" + shown + "': must be"},
        {{"dng", "-o", "out", "frame.raw", "--make", name}, "rawframe dng: --make '" + shown + "': must be"},
        {{"dng", "-o", "out", "frame.raw", "--time", name}, "rawframe dng: --time '" + shown + "': not a date"},
        {{"dng", "-o", "out", "frame.raw", "--iso", name}, "rawframe dng: --iso '" + shown + "': not a whole"},
        {{"preview", "frame.raw", "--cfa", name}, "rawframe preview: --cfa '" + shown + "': not RGGB"},
        {{"preview", "frame.raw", "--black", "1,2,3,\x1b[31m"},
         "rawframe preview: --black '1,2,3,\\x1B[31m': '\\x1B[31m' is not a whole"},
        {{"info", "frame.raw", "--histogram", "x.png", "--neutral", "1,1,\x1b[31m"},
         "rawframe info: --neutral '1,1,\\x1B[31m': '\\x1B[31m' is not a finite number"},
        {{"preview", "frame.raw", "--cell", name}, "--cell: must be an even whole number from 2 to 64, not \"" + shown},
        {{"convert", "-o", "out", "frame.raw", "--to", name}, "rawframe convert: --to '" + shown + "': not a layout"},
    };
    for (const message_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const process_result result = rawframe(c.args);
        // Only failure is required, because the rows mix usage errors with files that cannot be
        // used, and these end with different statuses.
        EXPECT_NE(result.exit_status, 0);
        EXPECT_NE(result.errors.find(c.expected), std::string::npos) << ::testing::PrintToString(result.errors);
        // The expected text proves one escaped copy; this check and the next search all of
        // standard error for a raw one. The line break is looked for between a and b because
        // messages have line breaks of their own.
        EXPECT_EQ(result.errors.find('\x1b'), std::string::npos) << ::testing::PrintToString(result.errors);
        EXPECT_EQ(result.errors.find("a\nb"), std::string::npos) << ::testing::PrintToString(result.errors);
    }
}

TEST_F(Rawframe, UnwritableStandardOutputFailsTheRun)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    // Cells of 64 are the largest that preview accepts, which keeps its picture small. --help is
    // included because its text goes to standard output too, although no frame is read.
    const std::vector<std::vector<std::string>> runs = {
        {"info", "frame.raw"},
        {"verify", "frame.raw", "frame.crw"},
        {"preview", "frame.raw", "--cell", "64"},
        {"--help"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // The shell only redirects. exec replaces it with rawframe, so the status and the errors
        // are those of rawframe itself. The last "sh" fills $0, which leaves the whole command
        // line in "$@". Writes to /dev/full fail as if the disk had no space left.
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
    for (const char* subcommand : {"info", "verify", "preview", "convert", "dng"}) {
        const process_result result = rawframe({subcommand, "--help"});
        EXPECT_EQ(result.exit_status, 0) << subcommand;
        EXPECT_NE(result.output.find(std::string("rawframe ") + subcommand), std::string::npos) << result.output;
    }
    const process_result version = rawframe({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The literals are joined by the compiler, so RAWFRAME_VERSION has to be a macro that expands
    // to a quoted string. The comparison is exact: one line and nothing else.
    EXPECT_EQ(version.output, "rawframe " RAWFRAME_VERSION "\n");
}

TEST_F(Rawframe, InfoTellsKindAndStatistics)
{
    // Two clipped samples, one zero, every other 12-bit sample 100.
    write_file(file("frame.raw"), frame_of(small_frame, 12, 100, {4095, 4095, 0}));
    write_file(file("frame.crw"), frame_of(large_frame, 10, 25, {1023}));
    write_file(file("notes.txt"), bytes(5, 'x'));
    // The sample counts are held as doubles, so the sums below are worked out in floating point
    // and cannot overflow an integer.
    const double samples12 = double{small_frame.width} * small_frame.height;
    const double samples10 = double{large_frame.width} * large_frame.height;
    char mean12[32];
    char mean10[32];
    // For 10311840 samples this gives 100.00077, printed as 100.001, so the three odd samples do
    // show in the mean. The 10-bit frame's mean is 25.00007 and prints as 25.000; there only the
    // maximum and the clipped count reveal the odd sample.
    std::snprintf(mean12, sizeof mean12, "%.3f", (2 * 4095.0 + 100.0 * (samples12 - 3)) / samples12);
    std::snprintf(mean10, sizeof mean10, "%.3f", (1023.0 + 25.0 * (samples10 - 1)) / samples10);

    const process_result text = rawframe({"info", "frame.raw", "frame.crw", "notes.txt"});
    EXPECT_EQ(text.exit_status, 0) << text.errors;
    // The whole output is compared, so the order of the lines has to follow the arguments. A file
    // of unknown kind is told as such and is no failure: the status stays 0.
    EXPECT_EQ(text.output, std::string("frame.raw: 12-bit packed 3720 x 2772, min 0, max 4095, mean ") + mean12 +
                               ", clipped 2\n" + "frame.crw: 10-bit packed 4480 x 3348, min 25, max 1023, mean " +
                               mean10 + ", clipped 1\n" + "notes.txt: unknown (5 bytes)\n");

    // A missing file gives status 1 but does not spoil the output: it gets an object with an error
    // in its own place, after those of the files before it, and is named on standard error as
    // well.
    const process_result json = rawframe({"info", "--json", "frame.raw", "notes.txt", "missing.raw"});
    EXPECT_EQ(json.exit_status, 1);
    // The layout fields agree with one another: 3720 samples of 12 bits take 5580 bytes, and 2772
    // such rows make 15467760.
    EXPECT_EQ(json.output, std::string("{\"file\":\"frame.raw\",\"format\":\"12-bit packed\",\"layout\":\"msb16le\","
                                       "\"bits\":12,\"width\":3720,\"height\":2772,\"stride\":5580,\"offset\":0,"
                                       "\"size\":15467760,\"min\":0,"
                                       "\"max\":4095,\"mean\":") +
                               mean12 + ",\"clipped\":2}\n" +
                               "{\"file\":\"notes.txt\",\"format\":\"unknown\",\"size\":5}\n" +
                               "{\"file\":\"missing.raw\",\"error\":\"No such file or directory\"}\n");
    EXPECT_NE(json.errors.find("missing.raw"), std::string::npos);

    // Names that are not UTF-8 still make valid JSON: each stray byte becomes
    // U+FFFD, while well-formed characters stay as they are.
    const std::string odd_names[] = {"caf\xc3\xa9.txt", "bad\xff.txt", "overlong\xc0\xaf.txt", "cut\xe2\x82.txt"};
    for (const std::string& name : odd_names) {
        write_file(file(name), bytes(5, 'x'));
    }
    const process_result odd = rawframe({"info", "--json", odd_names[0], odd_names[1], odd_names[2], odd_names[3]});
    EXPECT_EQ(odd.exit_status, 0) << odd.errors;
    // The two bytes C3 A9 are a well-formed character and pass unchanged. FF can never occur in
    // UTF-8, C0 AF is an overlong form, and E2 82 lacks its third byte. The last two each give two
    // replacements, one for each byte and not one for each broken sequence.
    EXPECT_EQ(odd.output, "{\"file\":\"caf\xc3\xa9.txt\",\"format\":\"unknown\",\"size\":5}\n"
                          "{\"file\":\"bad\\ufffd.txt\",\"format\":\"unknown\",\"size\":5}\n"
                          "{\"file\":\"overlong\\ufffd\\ufffd.txt\",\"format\":\"unknown\",\"size\":5}\n"
                          "{\"file\":\"cut\\ufffd\\ufffd.txt\",\"format\":\"unknown\",\"size\":5}\n");
}

TEST_F(Rawframe, VerifyFindsTheFirstDifferingSample)
{
    const bytes input = test_support::random_bytes(small_frame.input_file_size(), 21);
    // The expected output comes from the tests' own model and not from rawframe convert, so verify
    // is not checked against the program's own conversion.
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
    // The two flips lie at opposite ends of the frame, 3720 x 2772 samples counted from 0. A
    // comparison that stopped before the last row or skipped the first sample would miss one of
    // them.
    for (const flip& f : {flip{1, "row 0, column 0"}, flip{converted.size() - 2, "row 2771, column 3719"}}) {
        // A fresh copy each time keeps a single fault in the file. With the first flip still
        // there, the second run would report row 0 again.
        bytes damaged = converted;
        damaged[f.byte] ^= 0x01;
        write_file(file("bad.crw"), damaged);
        const process_result result = rawframe({"verify", "frame.raw", "bad.crw"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.output.find(std::string("differs at ") + f.place), std::string::npos) << result.output;
    }
}

// A described frame through info and verify: its fields, its statistics
// from the samples alone (header and padding skipped), and a conversion
// checked sample by sample.
TEST_F(Rawframe, DescribedFramesAreToldAndVerified)
{
    // Eight 10-bit samples pack into 10 bytes, and 2 bytes of padding make the stride of 12. After
    // a header of 5 bytes come three such rows, the last one padded too: 5 + 3 x 12 = 41, the size
    // expected below.
    const test_support::described_frame frame{{rawformat::layout::mipi, 10}, 8, 3, 2, 5};
    std::vector<std::uint16_t> samples(24, 200);
    // The largest and the smallest sample are the first and the last of the frame. Both have to be
    // read for the minimum, the maximum and the mean of 5426 / 24, or 226.083, to come out right.
    samples[0] = 1023;
    samples[23] = 3;
    write_file(file("frame.in"), test_support::frame_file_of(frame, samples));
    std::vector<std::string> info{"info", "--json", "frame.in"};
    const std::vector<std::string> description = frame.options();
    info.insert(info.end(), description.begin(), description.end());
    const process_result json = rawframe(info);
    EXPECT_EQ(json.exit_status, 0) << json.errors;
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.3f", (1023.0 + 3 + 22 * 200) / 24);
    EXPECT_EQ(json.output, std::string("{\"file\":\"frame.in\",\"format\":\"mipi 10-bit\",\"layout\":\"mipi\","
                                       "\"bits\":10,\"width\":8,\"height\":3,\"stride\":12,\"offset\":5,"
                                       "\"size\":41,\"min\":3,\"max\":1023,\"mean\":") +
                               mean + ",\"clipped\":1}\n");

    const std::vector<std::uint16_t> shifted = test_support::at_depth(samples, 10, 16);
    write_file(file("good.out"), format_model::pack({rawformat::layout::u16be, 16}, shifted));
    std::vector<std::uint16_t> wrong = shifted;
    // Index 17 is 2 x 8 + 1, hence row 2, column 1. The 10-bit 200 becomes 200 x 64 = 12800 at 16
    // bits; the bit 0x40 is clear in that, so the flip adds 64 and gives the 12864 that the
    // message quotes.
    wrong[17] ^= 0x40;  // row 2, column 1
    write_file(file("bad.out"), format_model::pack({rawformat::layout::u16be, 16}, wrong));
    struct check {
        const char* output;
        int status;
        const char* told;
    };
    // The last row offers the input as its own output. It has 41 bytes, while 24 samples of 16
    // bits need 48, so it cannot be compared: status 2 and nothing on standard output.
    for (const check& c : {check{"good.out", 0, "identical: frame.in converts to good.out, 8 x 3 samples\n"},
                           check{"bad.out", 1, "differs at row 2, column 1: frame.in has 10-bit 200, so 16-bit "
                                               "12800; bad.out has 12864\n"},
                           check{"frame.in", 2, ""}}) {
        std::vector<std::string> args{"verify", "frame.in", c.output, "--to", "u16be:16"};
        args.insert(args.end(), description.begin(), description.end());
        const process_result result = rawframe(args);
        EXPECT_EQ(result.exit_status, c.status) << result.errors;
        EXPECT_EQ(result.output, c.told);
    }
}

// Padding far longer than the rows is skipped, never held: a frame with
// 100 MB between its rows takes no more memory than the same rows packed.
// (Compared, since a run's peak counts the test program it was forked from.)
TEST_F(Rawframe, WidePaddingIsNeverHeld)
{
    constexpr std::uint64_t stride = 100'000'000;
    constexpr std::uint64_t packed = 6000;  // 4000 mipi 12-bit samples
    for (const auto& [name, row_stride] : {std::pair{"padded.raw", stride}, std::pair{"packed.raw", packed}}) {
        // Sparse: the file takes no room, only its size.
        std::ofstream sparse(file(name), std::ios::binary);
        // Writing a single byte at the last position sets the size to ten full rows: 1000000000
        // bytes for the padded file, 60000 for the packed one. The gap before it reads as zeros,
        // so both files hold the same samples. The stream closes at the end of each pass, before
        // any run reads the file.
        sparse.seekp(static_cast<std::streamoff>(10 * row_stride - 1));
        sparse.put('\0');
    }
    for (const char* command : {"info", "preview"}) {
        SCOPED_TRACE(command);
        long peak[2] = {};
        // The index ties each run to its place in `peak`: 0 for the padded file, 1 for the packed
        // one. The size is the same in both runs; only the file and its stride differ.
        for (const auto& [index, row_stride] : {std::pair{0, stride}, std::pair{1, packed}}) {
            std::vector<std::string> args{command, index == 0 ? "padded.raw" : "packed.raw",
                                          "--layout", "mipi", "--bits", "12", "--size", "4000x10",
                                          "--stride", std::to_string(row_stride)};
            const process_result result = rawframe(args);
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            peak[index] = result.peak_memory_kib;
        }
        // The bound is 10 MiB, in KiB. Holding even one padded row would add about 97656 KiB, far
        // above it, while ordinary variation between two runs stays below. The values are signed,
        // so a padded run that takes less memory passes too.
        EXPECT_LT(peak[0] - peak[1], 10 * 1024) << peak[1] << " KiB packed, " << peak[0] << " KiB padded";
    }
}

TEST_F(Rawframe, VerifyRefusesUnusableFiles)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("frame.crw"), bytes(small_frame.output_file_size()));
    write_file(file("odd.bin"), bytes(100));
    // The pairs are an input of unknown kind, an output that does not exist, and a good pair in
    // the wrong order.
    for (const auto& [input, output] : std::vector<std::pair<std::string, std::string>>{
             {"odd.bin", "frame.crw"}, {"frame.raw", "missing.crw"}, {"frame.crw", "frame.raw"}}) {
        const process_result result = rawframe({"verify", input, output});
        // Status 2 means that no comparison took place, as against 1 for frames that were compared
        // and differ. A script can tell a damaged conversion from a wrong file name by it.
        EXPECT_EQ(result.exit_status, 2) << input << " " << output;
        EXPECT_FALSE(result.errors.empty());
    }
}

}  // namespace
