// Described files that hold several frames back to back after one header:
// each command on every frame, or on the frames selected, checked against
// streams built and read by the layout model.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "format_model.hpp"
#include "layout_frames.hpp"
#include "netpbm.hpp"
#include "rawframe_fixture.hpp"

namespace rawframe_tests {
namespace {

using rawformat::layout;
using test_support::described_frame;
using test_support::read_file;
using test_support::write_file;

// A stream as the model lays it out: the header of `frame`, then each
// frame's rows with their padding, one frame after another.
struct model_stream {
    // Its braces list the format as layout and bits, then width, height, padding bytes at the end
    // of each row, and header bytes. So {{layout::msb, 12}, 64, 8, 2, 12} has rows of 64 * 12 / 8
    // + 2 = 98 bytes after a 12-byte header.
    described_frame frame;
    std::vector<std::vector<std::uint16_t>> samples;  // of each frame

    // Frame k, counted from 0 here, draws its samples with seed + k, so the frames of a stream
    // come from different seeds and a mix-up between two of them can show. A caller that builds
    // several streams has to space its seeds by at least the frame count to keep them apart.
    model_stream(const described_frame& described, std::size_t frames, unsigned seed) : frame(described)
    {
        for (std::size_t k = 0; k < frames; ++k) {
            samples.push_back(test_support::random_samples(std::size_t{frame.width} * frame.height,
                                                           frame.format.bits, seed + static_cast<unsigned>(k)));
        }
    }

    bytes file() const
    {
        // The header comes once for the whole stream, so the frames are laid out from a copy whose
        // offset is 0. With the real offset, frame_file_of would be asked for a header before each
        // frame.
        described_frame headerless = frame;
        headerless.offset = 0;
        // A frame with offset 0 starts with no filler at all, and its first sample is then at byte
        // 0 of the file.
        bytes all(frame.offset, 0xE5);
        for (const auto& one : samples) {
            const bytes rows = test_support::frame_file_of(headerless, one);
            all.insert(all.end(), rows.begin(), rows.end());
        }
        return all;
    }

    // Frame `number` (from 1) packed in `format`, at the depth of its bits.
    bytes packed(std::size_t number, rawformat::pixel_format format) const
    {
        // Frames are numbered from 1 as on the command line, while samples is indexed from 0, so
        // number must lie between 1 and samples.size(). The pack call gets neither offset nor
        // padding: the expected output is bare samples, whatever header and row padding the input
        // had.
        return format_model::pack(format, test_support::at_depth(samples[number - 1], frame.format.bits, format.bits));
    }
};

// One frame's statistics as info tells them, from the model's samples.
std::string stats_line(const std::vector<std::uint16_t>& samples)
{
    // The sum is kept in 64 bits and divided once at the end, so the mean loses nothing before it
    // is formatted to three decimals. The list must not be empty: min_element would return end(),
    // which is then dereferenced.
    std::uint64_t sum = 0;
    for (const std::uint16_t s : samples) {
        sum += s;
    }
    char text[160];
    std::snprintf(text, sizeof text, "min %u, max %u, mean %.3f",
                  unsigned{*std::min_element(samples.begin(), samples.end())},
                  unsigned{*std::max_element(samples.begin(), samples.end())},
                  static_cast<double>(sum) / static_cast<double>(samples.size()));
    return text;
}

// Adds to the conversion fixture a way to run the tool with a frame's description, so a test names
// the layout once and uses it both for the model and for the command line.
class RawframeStream : public RawframeConvert {
protected:
    // The command line is built in the order args, description, more. Tests put the command and
    // its files in args and the options under test in more, which therefore come last.
    process_result run_on(std::vector<std::string> args, const described_frame& frame,
                          const std::vector<std::string>& more = {}) const
    {
        const std::vector<std::string> description = frame.options();
        args.insert(args.end(), description.begin(), description.end());
        args.insert(args.end(), more.begin(), more.end());
        return rawframe(args);
    }
};

// Every layout, with headers and padded rows.
const described_frame streamed_frames[] = {
    {{layout::msb16le, 12}, 64, 3, 6, 16}, {{layout::msb, 10}, 64, 2, 3, 7},
    {{layout::lsb, 14}, 64, 2, 0, 1},      {{layout::mipi, 12}, 64, 4, 28, 0},
    {{layout::u16le, 16}, 64, 2, 2, 3},    {{layout::u16be, 10}, 64, 3, 0, 512},
};

// Seeds advance by 10 while a stream uses three, so the streams draw from 10 to 12, 20 to 22 and
// so on, and no two share a seed. The expected statistics come from the model's samples and not
// from the file, so a wrong offset, stride or frame start shows as wrong numbers.
TEST_F(RawframeStream, InfoTellsTheStreamAndEachFrame)
{
    unsigned seed = 0;
    for (const described_frame& frame : streamed_frames) {
        SCOPED_TRACE(::testing::PrintToString(frame.options()));
        const model_stream stream(frame, 3, seed += 10);
        write_file(file("clip.raw"), stream.file());
        const process_result result = run_on({"info", "clip.raw"}, frame);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        // rfind with position 0 can match at the start alone, so this requires the output to begin
        // with the stream's own line, ahead of those of its frames.
        EXPECT_EQ(result.output.rfind("clip.raw: stream of 3 frames, ", 0), 0u) << result.output;
        for (std::size_t k = 1; k <= 3; ++k) {
            // The text goes on to ", clipped " so that the mean is compared to its last digit:
            // without it, a longer number that began with the same digits would match too.
            EXPECT_NE(result.output.find("clip.raw: frame " + std::to_string(k) + ": " +
                                         stats_line(stream.samples[k - 1]) + ", clipped "),
                      std::string::npos)
                << result.output;
        }
    }
}

// Selecting 2-3 of four frames leaves one unselected on either side, so a range that is off by one
// at its start or its end is caught.
TEST_F(RawframeStream, InfoOfFramesSelectedAsJson)
{
    const described_frame frame{{layout::mipi, 10}, 64, 2, 4, 32};
    const model_stream stream(frame, 4, 7);
    write_file(file("clip.raw"), stream.file());
    const process_result result = run_on({"info", "--json", "clip.raw", "--frame", "2-3"}, frame);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    // The count is that of the whole stream, 4, although two frames are listed: a selection
    // narrows the list but not what is said of the file. The opening bracket right before frame 2
    // shows that it is the first entry.
    EXPECT_NE(result.output.find("\"count\":4,\"frames\":[{\"frame\":2,"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("},{\"frame\":3,"), std::string::npos) << result.output;
    // The comma after the number keeps the search to exactly that frame, as "frame":1 alone would
    // also be found in 10 or 12.
    EXPECT_EQ(result.output.find("\"frame\":1,"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("\"frame\":4,"), std::string::npos) << result.output;
    // Together with the count below, this holds the JSON to a single line: one newline in all, and
    // that as the last character.
    EXPECT_EQ(result.output.back(), '\n');
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1);
}

// What a stream's file or its selection cannot be: each told, nothing read.
TEST_F(RawframeStream, RefusesStreamsAndSelectionsThatCannotBe)
{
    // A row is 64 * 12 / 8 = 96 bytes and 4 of padding, and two rows make the 200.
    const described_frame frame{{layout::msb, 12}, 64, 2, 4, 16};  // 200 bytes a frame
    bytes data = model_stream(frame, 3, 1).file();
    write_file(file("whole.raw"), data);
    // The file grows from 16 + 3 * 200 = 616 to 666 bytes, which leaves the 50 that the message
    // must tell apart from the three whole frames.
    data.insert(data.end(), 50, 0x11);
    write_file(file("tail.raw"), data);
    // 100 bytes hold the 16-byte header but not one frame after it, so the message falls back to
    // the size of a single frame file, 16 + 200 = 216.
    write_file(file("short.raw"), bytes(100, 0));
    struct refusal {
        const char* input;
        std::vector<std::string> choice;
        // The status tells two kinds of refusal apart: 2 when the option's text is wrong in
        // itself, such as 0 or 3-2, and 1 when the text is well formed but this file cannot
        // satisfy it, such as frame 4 of 3.
        int status;
        const char* told;
    };
    // The last entry is 2 to the 64th, one past the largest 64-bit number. It must be refused as
    // unreadable; were it to wrap, it would become 0 and get a different message.
    const refusal refusals[] = {
        {"tail.raw", {}, 1, "tail.raw: size does not match whole 64x2 msb 12-bit frames of 200 bytes after 16 bytes of "
                            "header: the file holds 3 whole frames and 50 bytes more"},
        {"short.raw", {}, 1, "size does not match 64x2 msb 12-bit (expected 216 bytes, the file has 100)"},
        {"whole.raw", {"--frames", "4"}, 1, "--frames '4': the file holds 3 whole frames"},
        {"whole.raw", {"--frames", "0"}, 2, "--frames '0': not a whole number of frames from 1"},
        {"whole.raw", {"--frame", "0"}, 2, "--frame '0': frames are numbered from 1"},
        {"whole.raw", {"--frame", "3-2"}, 2, "--frame '3-2': the range ends before it starts"},
        {"whole.raw", {"--frame", "2-4"}, 1, "--frame '2-4': past the end of a stream of 3 frames"},
        {"whole.raw", {"--frame", "-2"}, 2, "--frame '-2': not K or K-L"},
        {"whole.raw", {"--frame", "18446744073709551616"}, 2, "not K or K-L"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.input + ::testing::PrintToString(r.choice));
        // The refusals are expected in the same words from all three commands. Only the options
        // each command needs differ, and dng takes no --to.
        const std::vector<std::vector<std::string>> commands{
            {"info"}, {"convert", "--to", "u16le", "-o", "out"}, {"dng", "-o", "out"}};
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command.front());
            // The command's own options go after the input and the frame's description, followed
            // by the choice under test, so the command line becomes command, input, description,
            // options, choice.
            std::vector<std::string> more(command.begin() + 1, command.end());
            more.insert(more.end(), r.choice.begin(), r.choice.end());
            const process_result result = run_on({command.front(), r.input}, frame, more);
            EXPECT_EQ(result.exit_status, r.status) << result.errors;
            EXPECT_NE(result.errors.find(r.told), std::string::npos) << result.errors;
            // The check runs after each command, so a stray output is blamed on the command that
            // left it. info never names an output and passes here trivially.
            EXPECT_TRUE(fs::is_empty(out_));
        }
    }
}

// A sample its format cannot have, in frame 3 of 4: every command names
// that frame, and what stops at it leaves no output.
TEST_F(RawframeStream, EveryCommandNamesTheFrameThatCannotBeRead)
{
    // Two rows of 64 two-byte samples make the 256 bytes, and with no header frame 3 starts at
    // byte 512.
    const described_frame frame{{layout::u16le, 12}, 64, 2, 0, 0};  // 256 bytes a frame
    const model_stream stream(frame, 4, 61);
    bytes data = stream.file();
    // The byte is 512 + 10 + 1 = 523, the high byte of a little-endian sample, so the sample is at
    // least 0xF000 = 61440. Setting the low byte instead could never exceed the limit of 4095.
    data[2 * 256 + 2 * 5 + 1] = 0xF0;  // frame 3, row 0, column 5: above 4095
    write_file(file("clip.raw"), data);
    // The intact copy is already what converting to u16le would give, as the stream has neither
    // header nor padding. Frames 1 and 2 therefore match, and verify gets as far as the bad sample
    // in frame 3.
    write_file(file("copy.raw"), stream.file());
    struct told {
        std::vector<std::string> command;
        // verify ends with 2 here because its status 1 already means that the files differ; info
        // and convert use 1 for an input that cannot be read.
        int status;
        std::string says;
    };
    // The last case starts at frame 2, so the bad frame is the second one converted. It must still
    // be called frame 3: numbers are those of the stream, not of the selection.
    const told cases[] = {
        {{"info", "clip.raw"}, 1, "rawframe info: clip.raw: frame 3: a sample above 4095, the largest 12-bit one, "
                                  "at row 0, column 5"},
        {{"verify", "clip.raw", "copy.raw", "--to", "u16le"}, 2,
         "rawframe verify: clip.raw: frame 3: a sample above 4095, the largest 12-bit one, at row 0, column 5"},
        {{"convert", "clip.raw", "-o", "out", "--to", "u16be"}, 1,
         "rawframe convert: clip.raw: frame 3: a sample does not fit the output"},
        {{"convert", "clip.raw", "-o", "out", "--to", "u16be", "--frame", "2-4"}, 1,
         "rawframe convert: clip.raw: frame 3: a sample does not fit the output"},
    };
    for (const told& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.command));
        const process_result result = run_on(c.command, frame);
        EXPECT_EQ(result.exit_status, c.status) << result.errors;
        // The newline is part of what is looked for, so nothing may follow the expected text on
        // its line.
        EXPECT_NE(result.errors.find(c.says + "\n"), std::string::npos) << result.errors;
        // Two or one good frames come before the bad one, so this shows that the part of the
        // output already converted is not left behind.
        EXPECT_TRUE(fs::is_empty(out_));
    }
}

// With --frames a size that does not fit is no longer refused: the count says how much of the file
// to take, and the rest is passed over with a warning. Without the option the same kind of file is
// an error.
TEST_F(RawframeStream, FramesGivenTakesThemAndTellsWhatIsLeft)
{
    const described_frame frame{{layout::lsb, 10}, 64, 2, 0, 8};  // 160 bytes a frame
    const model_stream stream(frame, 3, 3);
    bytes data = stream.file();
    // The file is now 8 + 3 * 160 + 70 = 558 bytes. Two frames end at byte 328, so 230 bytes are
    // left: the whole third frame and the 70 added here.
    data.insert(data.end(), 70, 0x22);
    write_file(file("tail.raw"), data);
    const process_result result =
        run_on({"convert", "tail.raw", "-o", "out", "--to", "u16be"}, frame, {"--frames", "2"});
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_NE(result.errors.find("tail.raw: warning: --frames '2' takes 2 frames; the 230 bytes after them are "
                                 "ignored"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("converted 2 of 2 frames"), std::string::npos) << result.errors;
    // --to names no depth, so the output keeps the 10 bits of the input.
    bytes expected = stream.packed(1, {layout::u16be, 10});
    const bytes second = stream.packed(2, {layout::u16be, 10});
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(read_file(out_ / "tail.raw") == expected);
}

// convert writes a stream as one stream in the format asked for, or with
// --split each frame apart, named by its number; verify then finds them so.
TEST_F(RawframeStream, ConvertsStreamsWholeOrFrameByFrame)
{
    // Sixteen bits is deeper than most of the layouts streamed, so the samples have to be brought
    // to another depth as well as repacked. The model does the same through at_depth.
    const rawformat::pixel_format to{layout::u16be, 16};
    unsigned seed = 100;
    for (const described_frame& frame : streamed_frames) {
        SCOPED_TRACE(::testing::PrintToString(frame.options()));
        const model_stream stream(frame, 3, seed += 10);
        write_file(file("clip.raw"), stream.file());
        // The input has the same name for each layout, and so do the outputs. Clearing the
        // directory keeps one layout's result from meeting the next one's.
        fs::remove_all(out_);
        fs::create_directory(out_);
        const process_result whole = run_on({"convert", "clip.raw", "-o", "out", "--to", "u16be:16"}, frame);
        ASSERT_EQ(whole.exit_status, 0) << whole.errors;
        bytes expected;
        for (std::size_t k = 1; k <= 3; ++k) {
            const bytes one = stream.packed(k, to);
            expected.insert(expected.end(), one.begin(), one.end());
        }
        // The expected bytes have no header and no gap between the frames, so a header copied from
        // the input or padding kept in the rows would fail here.
        EXPECT_TRUE(read_file(out_ / "clip.raw") == expected);
        const process_result verified = run_on({"verify", "clip.raw", "out/clip.raw", "--to", "u16be:16"}, frame);
        EXPECT_EQ(verified.exit_status, 0) << verified.output << verified.errors;
        EXPECT_NE(verified.output.find("3 frames of"), std::string::npos) << verified.output;

        // The directory split does not exist at this point, so the command has to make it.
        const process_result split =
            run_on({"convert", "clip.raw", "-o", "split", "--to", "u16be:16", "--split"}, frame, {"--frame", "2-3"});
        ASSERT_EQ(split.exit_status, 0) << split.errors;
        // The output files take their numbers from the stream. Were the selection renumbered from
        // 1, frame 2 would have been written as clip_000001.raw.
        EXPECT_FALSE(fs::exists(file("split/clip_000001.raw")));
        EXPECT_TRUE(read_file(file("split/clip_000002.raw")) == stream.packed(2, to));
        EXPECT_TRUE(read_file(file("split/clip_000003.raw")) == stream.packed(3, to));
        // A frame apart is verified against its own frame of the stream.
        for (const char* number : {"2", "3"}) {
            const process_result apart = run_on(
                {"verify", "clip.raw", "split/clip_00000" + std::string(number) + ".raw", "--to", "u16be:16"}, frame,
                {"--frame", number});
            EXPECT_EQ(apart.exit_status, 0) << apart.output << apart.errors;
        }
        // The counterpart of the loop above: frame 2's file held against frame 3 must fail, which
        // shows that --frame really picks the frame compared. The column is left open, since it
        // depends on where two random rows first part.
        const process_result other = run_on({"verify", "clip.raw", "split/clip_000002.raw", "--to", "u16be:16"},
                                            frame, {"--frame", "3"});
        EXPECT_EQ(other.exit_status, 1) << other.output << other.errors;
        EXPECT_NE(other.output.find("differs at frame 3, row 0, column "), std::string::npos) << other.output;
        // The next layout writes the same names, and its check for a missing first frame needs a
        // directory that starts out empty.
        fs::remove_all(file("split"));
    }
}

// Two samples are altered in different frames, and the report has to stop at the earlier one and
// give its place and both values.
TEST_F(RawframeStream, VerifyNamesTheFirstDifferingFrameRowAndColumn)
{
    const described_frame frame{{layout::mipi, 12}, 64, 4, 2, 10};
    const model_stream stream(frame, 3, 9);
    write_file(file("clip.raw"), stream.file());
    const rawformat::pixel_format to{layout::u16le, 12};
    bytes output;
    for (std::size_t k = 1; k <= 3; ++k) {
        const bytes one = stream.packed(k, to);
        output.insert(output.end(), one.begin(), one.end());
    }
    // Frame 2, row 3, column 12, and a later difference in frame 3.
    const std::size_t frame_bytes = 64 * 4 * 2;
    // The byte is 512 + (192 + 12) * 2 = 920, the low byte of a little-endian sample. Flipping its
    // lowest bit changes the value by one, which is why the message below is built with sample ^
    // 1.
    output[frame_bytes + (3 * 64 + 12) * 2] ^= 0x01;
    output[2 * frame_bytes + 5] ^= 0x01;
    write_file(file("out.raw"), output);
    // samples is indexed from 0, so [1] is frame 2; within it, row 3 starts at sample 3 * 64.
    const std::uint16_t sample = stream.samples[1][3 * 64 + 12];
    const process_result result = run_on({"verify", "clip.raw", "out.raw", "--to", "u16le"}, frame);
    EXPECT_EQ(result.exit_status, 1) << result.errors;
    // The whole output is compared, so a second line about the change in frame 3 would fail. The
    // value appears twice because the message gives the source sample and then what it becomes in
    // the output's depth, and both are 12 bits here.
    EXPECT_EQ(result.output, "differs at frame 2, row 3, column 12: clip.raw has 12-bit " + std::to_string(sample) +
                                 ", so 12-bit " + std::to_string(sample) + "; out.raw has " +
                                 std::to_string(sample ^ 1) + "\n");
    // Frame 3 alone differs only later.
    const process_result third = run_on({"verify", "clip.raw", "out.raw", "--to", "u16le"}, frame, {"--frame", "1"});
    EXPECT_EQ(third.exit_status, 0) << third.output;
    // An output of another count of frames.
    output.resize(2 * frame_bytes);
    write_file(file("out.raw"), output);
    const process_result shorter = run_on({"verify", "clip.raw", "out.raw", "--to", "u16le"}, frame);
    EXPECT_EQ(shorter.exit_status, 1);
    EXPECT_NE(shorter.output.find("clip.raw is 3 frames of"), std::string::npos) << shorter.output;
    EXPECT_NE(shorter.output.find("out.raw is 2 frames of"), std::string::npos) << shorter.output;
}

// Numbers past six digits take more, and memory stays that of a frame
// whatever the count.
TEST_F(RawframeStream, ManyTinyFramesAndNumbersPastSixDigits)
{
    // Four samples of 10 bits fill exactly 5 bytes, which keeps a million frames down to about 5
    // MB.
    const described_frame frame{{layout::msb, 10}, 4, 1, 0, 0};  // 5 bytes a frame
    const std::size_t frames = 1'000'001;
    bytes data(frames * 5);
    for (std::size_t k = 0; k < frames; ++k) {
        // Only the first byte of a frame is set, to the low eight bits of its index from 0. That
        // is enough to tell neighbouring frames apart, and the pattern repeats every 256 frames.
        data[k * 5] = static_cast<std::uint8_t>(k);
    }
    write_file(file("tiny.raw"), data);
    // The range ends at the very last frame and crosses from six digits to seven, so both widths
    // of name are written by one run.
    const process_result split = run_on({"convert", "tiny.raw", "-o", "out", "--to", "u16le", "--split"}, frame,
                                        {"--frame", "999999-1000001"});
    ASSERT_EQ(split.exit_status, 0) << split.errors;
    const auto first_sample = [&](const char* name) {
        const bytes out = read_file(out_ / name);
        // A frame becomes 4 samples of 2 bytes, so 8 bytes. For any other size the result is
        // 0xFFFF, which no 10-bit sample can equal, so the comparison fails without reading past
        // the end. The shift binds before the bitwise or.
        return out.size() == 8 ? unsigned{out[0]} | unsigned{out[1]} << 8 : 0xFFFFu;
    };
    // The first 10-bit sample is the frame's first byte shifted over two zero bits.
    EXPECT_EQ(first_sample("tiny_999999.raw"), (999'998u & 0xFF) << 2);
    EXPECT_EQ(first_sample("tiny_1000000.raw"), (999'999u & 0xFF) << 2);
    EXPECT_EQ(first_sample("tiny_1000001.raw"), (1'000'000u & 0xFF) << 2);

    // Told frame by frame in the memory of ten frames. AddressSanitizer's
    // quarantine would hold every frame's freed memory for a while.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    // The setting is appended to those already in the environment because a later ASAN_OPTIONS
    // entry overrides an earlier one; the caller's other settings stay in force. In a build
    // without AddressSanitizer the variable has no effect.
    const std::vector<std::string> without_quarantine{
        "env", "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") + ":quarantine_size_mb=0"};
    // Peak memory in KiB, with the ten-frame run at 0 and the long run at 1. The pair is filled
    // twice, first by info and then by convert, and each time compared before it is reused.
    long peak[2] = {};
    for (const unsigned frames : {10u, 100'000u}) {
        std::vector<std::string> args{"info", "tiny.raw", "--frames", std::to_string(frames)};
        const std::vector<std::string> description = frame.options();
        args.insert(args.end(), description.begin(), description.end());
        const process_result info = rawframe(args, without_quarantine);
        ASSERT_EQ(info.exit_status, 0) << info.errors.substr(0, 500);
        // One line for the stream and one for each frame. This also proves that the long run did
        // tell all its frames, without which its low memory would mean nothing.
        EXPECT_EQ(std::count(info.output.begin(), info.output.end(), '\n'), frames + 1);
        peak[frames == 10 ? 0 : 1] = info.peak_memory_kib;
    }
    // The allowance is 8 MiB over the ten-frame run. Spread over 99,990 more frames that is about
    // 84 bytes each, so keeping even a line of text per frame until the end would exceed it.
    EXPECT_LT(peak[1], peak[0] + 8 * 1024);

    // Planned in the memory of ten frames too: the stream given twice, whose
    // frames' outputs collide, is refused once the plan is checked, and told
    // once, at the first frame in common.
    for (const unsigned frames : {10u, 300'000u}) {
        // Both inputs have the same name, so their outputs collide at each frame, up to 300,000
        // times. The refusal happens before any conversion, which makes the run a measure of
        // planning alone.
        std::vector<std::string> args{"convert", "tiny.raw", "tiny.raw", "-o", "out", "--to", "u16le", "--split",
                                      "--frames", std::to_string(frames)};
        const std::vector<std::string> description = frame.options();
        args.insert(args.end(), description.begin(), description.end());
        const process_result planned = rawframe(args, without_quarantine);
        ASSERT_EQ(planned.exit_status, 2) << planned.errors.substr(0, 500);
        const std::string told = "rawframe convert: tiny.raw and tiny.raw would both be written to out/tiny_000001.raw\n";
        // The message must be the end of the error output and not the whole of it, since --frames
        // takes fewer frames than the file holds and a warning about the rest may come first.
        EXPECT_TRUE(planned.errors.ends_with(told)) << planned.errors.substr(0, 500);
        // The first place where the text is found is also the last possible one, so it occurs
        // exactly once.
        EXPECT_EQ(planned.errors.find(told), planned.errors.size() - told.size());
        peak[frames == 10 ? 0 : 1] = planned.peak_memory_kib;
    }
    // The same 8 MiB now spreads over 299,990 more frames, about 28 bytes each, too little for a
    // stored output path per frame.
    EXPECT_LT(peak[1], peak[0] + 8 * 1024);

    // Written whole, a frame far smaller than a chunk starts no thread to
    // share it: a start and a join for each of 100,000 frames took seconds.
    const process_result whole = run_on({"convert", "tiny.raw", "-o", "out", "--to", "u16le", "-j", "1"}, frame,
                                        {"--frames", "100000"});
    ASSERT_EQ(whole.exit_status, 0) << whole.errors;
    const bytes converted = read_file(out_ / "tiny.raw");
    ASSERT_EQ(converted.size(), 100'000u * 8);
    // The last frame has index 99,999, whose low byte is 0x9F = 159, so its first sample is 159 *
    // 4 = 636. In little-endian order that is 124, from the low six bits shifted up, and then 2,
    // from the top two bits.
    EXPECT_EQ(converted[99'999 * 8], (99'999u & 0x3F) << 2);
    EXPECT_EQ(converted[99'999 * 8 + 1], (99'999u & 0xC0) >> 6);
    // The bound allows one wait for each hundred frames, far below what waiting once per frame
    // would give. It counts waits and not seconds, so a slow machine does not fail it.
    EXPECT_LT(whole.waits, 1000);
}

// Clashes between names are looked for across the whole batch before anything is written, so in
// each case here even the outputs that clash with nothing must be missing afterwards.
TEST_F(RawframeStream, OutputsThatWouldOverwriteAnInputRefuseTheBatch)
{
    const described_frame frame{{layout::msb, 12}, 64, 2, 0, 0};
    const model_stream stream(frame, 2, 4);
    write_file(file("clip.raw"), stream.file());
    // This input sits in the output directory under the very name that frame 2 of clip.raw is to
    // be written to.
    write_file(out_ / "clip_000002.raw", stream.file());
    const process_result result = run_on(
        {"convert", "clip.raw", "out/clip_000002.raw", "-o", "out", "--to", "u16le", "--split"}, frame);
    EXPECT_EQ(result.exit_status, 2) << result.errors;
    EXPECT_NE(result.errors.find("out/clip_000002.raw is an input and an output"), std::string::npos)
        << result.errors;
    EXPECT_FALSE(fs::exists(out_ / "clip_000001.raw"));

    // One frame whose name is that of a stream's frame.
    fs::create_directory(file("in"));
    // A file of one frame keeps its own name even with --split, without a number added. That is
    // how it can clash with the numbered name of clip.raw's second frame.
    write_file(file("in/clip_000002.raw"), model_stream(frame, 1, 5).file());
    // --force is given because out/clip_000002.raw is still there from the case above. It does not
    // lift the refusal of two inputs that share one output.
    const process_result named = run_on({"convert", "clip.raw", "in/clip_000002.raw", "-o", "out", "--to", "u16le",
                                         "--split", "--force"},
                                        frame);
    EXPECT_EQ(named.exit_status, 2) << named.errors;
    EXPECT_EQ(named.errors,
              "rawframe convert: clip.raw and in/clip_000002.raw would both be written to out/clip_000002.raw\n");
    EXPECT_FALSE(fs::exists(out_ / "clip_000001.raw"));

    // A stream that another's frame would overwrite is told once, not once
    // for each of its own frames.
    write_file(out_ / "clip_000001.dng", stream.file());
    const process_result overwritten = run_on({"dng", "clip.raw", "out/clip_000001.dng", "-o", "out"}, frame);
    EXPECT_EQ(overwritten.exit_status, 2) << overwritten.errors;
    EXPECT_EQ(overwritten.errors, "rawframe dng: out/clip_000001.dng is an input and an output\n");
    EXPECT_FALSE(fs::exists(out_ / "clip_000002.dng"));
}

// A stream cut short while its frames are written apart: each frame past
// its new end is told so, and only whole outputs are left.
TEST_F(RawframeStream, FramesPastAStreamCutShortMeanwhileFail)
{
    if (!test_support::on_path("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    // A row is 96 bytes without padding, and there is no header, so frame k ends at byte k * 192.
    const described_frame frame{{layout::msb, 12}, 64, 2, 0, 0};  // 192 bytes a frame
    const model_stream stream(frame, 3, 71);
    write_file(file("frame.raw"), stream.file());
    // One job is asked for, so that frames 2 and 3 are not already being read while frame 1 is
    // held back.
    std::vector<std::string> args{"convert", "frame.raw", "-o", "out", "--to", "u16le", "--split", "-j", "1"};
    const std::vector<std::string> description = frame.options();
    args.insert(args.end(), description.begin(), description.end());
    // Frame 1's reads held back until the file holds one frame alone.
    const test_support::started_process tracer = test_support::start(
        command(args, test_support::traced({"-P", "frame.raw", "-e", "inject=pread64:delay_enter=300000"})), dir_);
    // A hidden file in the output directory shows that an output has been started, so the command
    // is past its planning. Cutting the file earlier would simply make it a stream of one frame,
    // and nothing would fail.
    EXPECT_TRUE(wait_for([&] { return !hidden_files(out_).empty(); }));
    // 192 bytes are exactly frame 1, so the read held back still finds all its data, while frames
    // 2 and 3 now start at or past the end.
    fs::resize_file(file("frame.raw"), 192);
    const process_result result = test_support::finish(tracer);
    EXPECT_EQ(result.exit_status, 1) << result.errors;
    for (const char* number : {"2", "3"}) {
        EXPECT_NE(result.errors.find("frame.raw: frame " + std::string(number) +
                                     ": past the end of a stream of 1 frame, as the file is now\n"),
                  std::string::npos)
            << result.errors;
    }
    // The failures of the later frames must not cost the one that could be read: its output is
    // complete and stays under its final name.
    EXPECT_TRUE(read_file(out_ / "frame_000001.raw") == stream.packed(1, {layout::u16le, 12}));
    EXPECT_FALSE(fs::exists(out_ / "frame_000002.raw"));
    // The hidden files are outputs in progress, and a failed frame must not leave its own behind.
    EXPECT_TRUE(hidden_files(out_).empty());
}

// A frame of a stream previews as that frame alone in a file of its own.
TEST_F(RawframeStream, PreviewsTheFrameSelected)
{
    const described_frame frame{{layout::mipi, 12}, 64, 32, 4, 20};
    model_stream stream(frame, 3, 21);
    write_file(file("clip.raw"), stream.file());
    // No frame is selected here, and the comparison below expects frame 1, which is what a preview
    // draws of a stream by default.
    const process_result first = run_on({"preview", "clip.raw", "-o", "first.png"}, frame);
    ASSERT_EQ(first.exit_status, 0) << first.errors;
    const process_result second = run_on({"preview", "clip.raw", "-o", "second.png"}, frame, {"--frame", "2"});
    ASSERT_EQ(second.exit_status, 0) << second.errors;
    EXPECT_NE(second.errors.find("rawframe preview: clip.raw: frame 2: white balance estimated from the frame: "),
              std::string::npos)
        << second.errors;
    for (const std::size_t number : {1u, 2u}) {
        // The copy keeps the description, header included, and has its samples replaced by those
        // of one frame. The same options therefore describe both files, and the pictures can be
        // compared byte for byte.
        model_stream alone = stream;
        alone.samples = {stream.samples[number - 1]};
        write_file(file("alone.raw"), alone.file());
        const process_result drawn = run_on({"preview", "alone.raw", "-o", "alone.png"}, frame);
        ASSERT_EQ(drawn.exit_status, 0) << drawn.errors;
        EXPECT_TRUE(read_file(file(number == 1 ? "first.png" : "second.png")) == read_file(file("alone.png")))
            << "frame " << number;
    }
    // A selection of two frames is refused as a usage error, not narrowed to the first of them.
    const process_result several = run_on({"preview", "clip.raw", "-o", "several.png"}, frame, {"--frame", "2-3"});
    EXPECT_EQ(several.exit_status, 2);
    EXPECT_NE(several.errors.find("--frame '2-3' selects 2 frames; a preview draws one"), std::string::npos)
        << several.errors;
    EXPECT_FALSE(fs::exists(file("several.png")));
}

// info draws the histogram of the one frame selected, as of that frame alone.
TEST_F(RawframeStream, HistogramOfTheFrameSelected)
{
    const described_frame frame{{layout::msb, 12}, 64, 8, 2, 12};
    const model_stream stream(frame, 3, 51);
    write_file(file("clip.raw"), stream.file());
    const process_result drawn = run_on({"info", "clip.raw", "--histogram", "second.png"}, frame, {"--frame", "2"});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.errors;
    // The offset told is the stream's, 12, and not where frame 2 starts, which is 12 + 8 * 98 =
    // 796. The statistics are those of samples[1], frame 2.
    EXPECT_NE(drawn.output.find("clip.raw: msb 12-bit 64 x 8 (stride 98, offset 12), " + stats_line(stream.samples[1])),
              std::string::npos)
        << drawn.output;
    model_stream alone = stream;
    alone.samples = {stream.samples[1]};
    write_file(file("alone.raw"), alone.file());
    const process_result single = run_on({"info", "alone.raw", "--histogram", "alone.png"}, frame);
    ASSERT_EQ(single.exit_status, 0) << single.errors;
    EXPECT_TRUE(read_file(file("second.png")) == read_file(file("alone.png")));

    // A histogram of a stream needs a selection: unlike a preview, it does not fall back to the
    // first frame.
    const process_result several = run_on({"info", "clip.raw", "--histogram", "all.png"}, frame);
    EXPECT_EQ(several.exit_status, 2);
    EXPECT_NE(several.errors.find("clip.raw: a stream of 3 frames; --frame K draws the histogram of one"),
              std::string::npos)
        << several.errors;
    EXPECT_FALSE(fs::exists(file("all.png")));
}

// A sheet is the previews of the frames selected, row by row, the last
// row's empty places black; a frame that cannot be read leaves no sheet.
TEST_F(RawframeStream, SheetsLayTheFramesPreviewsInAGrid)
{
    const described_frame frame{{layout::u16le, 12}, 64, 32, 0, 16};
    const model_stream stream(frame, 6, 31);
    write_file(file("clip.raw"), stream.file());
    // Five frames are selected, so the grid of 3 by 2 has one place left over, and starting at
    // frame 2 sets place and frame number apart.
    const process_result sheet = run_on({"preview", "clip.raw", "--sheet", "-o", "sheet.png"}, frame,
                                        {"--frame", "2-6"});
    ASSERT_EQ(sheet.exit_status, 0) << sheet.errors;
    EXPECT_EQ(sheet.output, "sheet.png: 5 frames, 3 x 2 pictures of 32 x 16 sRGB\n");
    // Each frame balanced on its own, and told by its number.
    for (int number = 2; number <= 6; ++number) {
        EXPECT_NE(sheet.errors.find("rawframe preview: clip.raw: frame " + std::to_string(number) +
                                    ": white balance estimated from the frame: "),
                  std::string::npos)
            << sheet.errors;
    }
    const auto picture = test_support::decode_with_pngtopnm(file("sheet.png"));
    ASSERT_TRUE(picture);
    // Each preview is half the frame in both directions, 32 x 16, so three across and two down
    // give 96 x 32.
    ASSERT_EQ(picture->width, 96u);
    ASSERT_EQ(picture->height, 32u);
    for (std::uint32_t place = 0; place < 6; ++place) {
        SCOPED_TRACE("place " + std::to_string(place));
        // Places run along the rows: place 4 is column 1 of row 1, with its corner at x = 32, y =
        // 16.
        const std::uint32_t x0 = place % 3 * 32;
        const std::uint32_t y0 = place / 3 * 16;
        // Stays empty for place 5, the one without a frame, and the comparison below then expects
        // black.
        std::optional<test_support::rgb_picture> alone;
        if (place < 5) {
            // Place 0 holds frame 2, hence the + 2. The single preview is decoded by the same tool
            // as the sheet, so pixels are compared with pixels.
            const process_result one = run_on({"preview", "clip.raw", "-o", "one.png"}, frame,
                                              {"--frame", std::to_string(place + 2)});
            ASSERT_EQ(one.exit_status, 0) << one.errors;
            alone = test_support::decode_with_pngtopnm(file("one.png"));
            ASSERT_TRUE(alone);
        }
        // The 512 pixels of a place are gathered into one result, so a wrong picture gives one
        // failure and not hundreds.
        bool same = true;
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 32; ++x) {
                const std::array<std::uint8_t, 3> black{};
                same = same && picture->at(x0 + x, y0 + y) == (alone ? alone->at(x, y) : black);
            }
        }
        EXPECT_TRUE(same);
    }

    bytes broken = stream.file();
    // A frame is 64 * 32 * 2 = 4096 bytes, so frame 3 starts at 16 + 8192 = 8208. The byte after
    // that is the high byte of its first sample.
    const std::size_t third = frame.offset + 2 * std::size_t{64} * 32 * 2;
    broken[third + 1] = 0xFF;  // a 12-bit word above 4095
    write_file(file("broken.raw"), broken);
    const process_result failed = run_on({"preview", "broken.raw", "--sheet", "-o", "broken.png"}, frame);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_NE(failed.errors.find("broken.raw: frame 3: a sample above 4095"), std::string::npos) << failed.errors;
    EXPECT_FALSE(fs::exists(file("broken.png")));
    // The sheet was to be written straight into the test's directory, so that is where an
    // unfinished file would have been left.
    EXPECT_TRUE(hidden_files(dir_).empty());
}

// The frame rate a stream's DNGs state, each frame's time code and its date
// (K - 1) / R seconds after the first, as exiftool reads them back. The
// values are worked out by hand: at 30000/1001 each frame lies 1001/30000 s
// after the one before, and frame 36, 35 frames in, at 35035/30000 s; its
// code counts 30 frames a second, 1 s and 5 frames. Frame 36 has tens of
// frames at 24 a second, 1 s and 11 frames, 35/24 s = 1.4583 s in.
TEST_F(RawframeStream, DngsOfAStreamStateItsRateAndEachFramesTime)
{
    if (!test_support::on_path("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const described_frame frame{{layout::u16le, 10}, 64, 2, 0, 0};
    // Thirty-six frames are enough to pass one second at both 24 and 30 frames a second, so the
    // seconds of the time code are tested as well as its frames.
    write_file(file("clip.raw"), model_stream(frame, 36, 5).file());
    write_file(file("rate.profile"), test_support::text_bytes("fps = 24\n"));
    struct frame_tags {
        std::uint64_t frame;
        std::vector<std::string> tags;  // exiftool -s -s lines
    };
    struct timed {
        std::vector<std::string> options;
        std::vector<frame_tags> frames;
    };
    // The expected fractions are cut to milliseconds, not rounded: 1/24 s = 0.04167 is .041, and
    // 35035/30000 s = 1.16783 is 1.167, where rounding would give .042 and 1.168.
    const std::string at = "SubSecDateTimeOriginal: 2026:12:24 17:30:";
    const timed cases[] = {
        {{"--fps", "24"},
         {{1,
           {"FrameRate: 24", "TimeCodes: 00:00:00.00", at + "00.000+01:00", "DateTimeOriginal: 2026:12:24 17:30:00"}},
          {2, {"FrameRate: 24", "TimeCodes: 00:00:00.01", at + "00.041+01:00"}},
          {3, {"FrameRate: 24", "TimeCodes: 00:00:00.02", at + "00.083+01:00"}},
          {36, {"TimeCodes: 00:00:01.11", at + "01.458+01:00", "DateTimeOriginal: 2026:12:24 17:30:01"}}}},
        {{"--fps", "30000/1001"},
         {{1, {"FrameRate: 29.97002997", "TimeCodes: 00:00:00.00", at + "00.000+01:00"}},
          {2, {"FrameRate: 29.97002997", "TimeCodes: 00:00:00.01", at + "00.033+01:00"}},
          {3, {"FrameRate: 29.97002997", "TimeCodes: 00:00:00.02", at + "00.066+01:00"}},
          {36, {"TimeCodes: 00:00:01.05", at + "01.167+01:00"}}}},
        // Too fast for a time code: the dates step still.
        {{"--fps", "60"}, {{2, {"FrameRate: 60", at + "00.016+01:00"}}, {3, {at + "00.033+01:00"}}}},
        // The profile's rate; none: every frame at the stream's date, to the second.
        {{"--profile", "rate.profile"}, {{2, {"FrameRate: 24", at + "00.041+01:00"}}}},
        {{}, {{1, {"DateTimeOriginal: 2026:12:24 17:30:00"}}, {3, {"DateTimeOriginal: 2026:12:24 17:30:00"}}}},
    };
    for (const timed& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        // Removed and not made again, so dng has to create the directory, and no file of the case
        // before can be read in place of a new one.
        fs::remove_all(out_);
        std::vector<std::string> more{"--time", "2026-12-24T17:30:00+01:00"};
        more.insert(more.end(), c.options.begin(), c.options.end());
        const process_result exported = run_on({"dng", "-o", "out", "clip.raw"}, frame, more);
        ASSERT_EQ(exported.exit_status, 0) << exported.errors;
        for (const frame_tags& f : c.frames) {
            // Pads the number to six digits, so 36 becomes 000036. A number of more than six
            // digits would make the count of zeros wrap, which 36 frames cannot reach.
            const std::string name = "clip_" + std::string(6 - std::to_string(f.frame).size(), '0') +
                                     std::to_string(f.frame) + ".dng";
            SCOPED_TRACE(name);
            const process_result read = test_support::run(
                {"exiftool", "-s", "-s", "-n", "-FrameRate", "-DateTimeOriginal", "-SubSecTimeOriginal",
                 "-SubSecDateTimeOriginal",
                 (out_ / name).string()},
                dir_);
            // A second run without -n, since the time codes are expected in the form exiftool
            // prints for people, while the rate is read as a plain number.
            const process_result codes =
                test_support::run({"exiftool", "-s", "-s", "-TimeCodes", (out_ / name).string()}, dir_);
            const std::string tags = read.output + codes.output;
            for (const std::string& tag : f.tags) {
                // The newline ends the value: a date expected to the second does not match one
                // that goes on with a fraction or a zone.
                EXPECT_NE(tags.find(tag + "\n"), std::string::npos) << tag << " in\n" << tags;
            }
            // empty() has to be asked first, because back() on an empty list is undefined. No time
            // code may be written without a rate, nor at 60 frames a second.
            if (c.options.empty() || c.options.back() == "60") {
                EXPECT_EQ(tags.find("TimeCodes"), std::string::npos) << tags;
            }
            // Without a rate the frames cannot be placed in time, so neither a rate nor a fraction
            // of a second may be stated.
            if (c.options.empty()) {
                EXPECT_EQ(tags.find("FrameRate"), std::string::npos) << tags;
                EXPECT_EQ(tags.find("SubSecTimeOriginal"), std::string::npos) << tags;
            }
            const process_result valid =
                test_support::run({"exiftool", "-validate", "-warning", "-a", "-G1", (out_ / name).string()}, dir_);
            EXPECT_NE(valid.output.find("Validate                        : OK"), std::string::npos) << valid.output;
        }
    }
}

// A rate that is none is refused before anything is written: as a bad
// option, a usage error; in a profile, naming its line; in a sidecar, as
// that frame's failure.
TEST_F(RawframeStream, DngRefusesRatesThatAreNone)
{
    const described_frame frame{{layout::u16le, 10}, 64, 2, 0, 0};
    write_file(file("clip.raw"), model_stream(frame, 3, 9).file());
    write_file(file("zero.profile"), test_support::text_bytes("fps = 0\n"));
    const std::string wanted = ": not a frame rate from 1 to 1000 frames a second, as 24 or 30000/1001";
    struct refusal {
        std::vector<std::string> options;
        int status;
        // A std::string and not a bare pointer, because each text is joined with the shared ending
        // and has to own the result.
        std::string told;
    };
    const refusal refusals[] = {
        {{"--fps", "0"}, 2, "rawframe dng: --fps '0'" + wanted},
        {{"--fps", "-1"}, 2, "--fps '-1'" + wanted},
        {{"--fps", "nan"}, 2, "--fps 'nan'" + wanted},
        {{"--fps", "1e30"}, 2, "--fps '1e30'" + wanted},
        {{"--fps", "1/0"}, 2, "--fps '1/0'" + wanted},
        {{"--fps", "1001"}, 2, "--fps '1001'" + wanted},
        {{"--fps", "24fps"}, 2, "--fps '24fps'" + wanted},
        {{"--fps="}, 2, "--fps: 1 required R missing"},
        {{"--profile", "zero.profile"}, 2, "rawframe dng: zero.profile:1: fps" + wanted},
        // The option over the profile's bad value, which is refused still.
        {{"--profile", "zero.profile", "--fps", "24"}, 2, "zero.profile:1: fps" + wanted},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.options));
        const process_result result = run_on({"dng", "-o", "out", "clip.raw"}, frame, r.options);
        EXPECT_EQ(result.exit_status, r.status) << result.errors;
        EXPECT_NE(result.errors.find(r.told), std::string::npos) << result.errors;
        EXPECT_TRUE(fs::is_empty(out_));
    }
    // Written only after the loop: the file is found by its name, the input's with .profile added,
    // without any option, so earlier it would have played a part in the cases above.
    write_file(file("clip.raw.profile"), test_support::text_bytes("fps = 1/0\n"));
    const process_result sidecar = run_on({"dng", "-o", "out", "clip.raw"}, frame);
    // The status is 1 and not 2, since the command line itself is sound. The message names the
    // frame first and then the sidecar with its line.
    EXPECT_EQ(sidecar.exit_status, 1);
    EXPECT_NE(sidecar.errors.find("clip.raw: frame 2: clip.raw.profile:1: fps" + wanted), std::string::npos)
        << sidecar.errors;
    EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
}  // namespace rawframe_tests
