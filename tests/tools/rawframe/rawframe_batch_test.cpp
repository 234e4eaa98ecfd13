// rawframe convert as a user runs it, and the batch behaviour it shares with
// dng: good frames converted beside bad ones, outputs kept or refused,
// interrupts and signals, closed descriptors, unusable paths and refusals of
// the system.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel_settings.hpp"
#include "layout_frames.hpp"
#include "layout_model.hpp"
#include "output_modes.hpp"
#include "rawframe_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using rawframe_tests::raw12to10_path;
using rawframe_tests::rawframe_path;
using rawframe_tests::RawframeConvert;
using test_support::bytes;
using test_support::can_run_unprivileged;
using test_support::described_frame;
using test_support::give_away;
using test_support::large_frame;
using test_support::on_path;
using test_support::process_result;
using test_support::read_file;
using test_support::small_frame;
using test_support::write_file;

// Exit status 1 means that some frames failed while the rest were still converted; a batch refused
// as a whole ends with 2, as the collision test expects. Four inputs go to three workers here, so
// the two refused frames share the run with the two that must come out right.
TEST_F(RawframeConvert, ConvertsEveryGoodFrameAndReportsTheBadOne)
{
    const bytes a = test_support::random_bytes(small_frame.input_file_size(), 31);
    const bytes b = test_support::random_bytes(large_frame.input_file_size(), 32);
    write_file(file("a.raw"), a);
    write_file(file("b.raw"), b);
    write_file(file("bad.raw"), bytes(1000));
    // The file is all zeros, so nothing in its content marks it as converted; its size or its name
    // has to.
    write_file(file("done.crw"), bytes(small_frame.output_file_size()));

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
    // raw12to10 runs with out_ as its working directory and leaves out.crw there, so its input is
    // passed by its full path.
    EXPECT_TRUE(read_file(out_ / "out.crw") == read_file(out_ / "b.crw"));
}

// Described frames of every layout family, headers and padding included,
// converted and compared byte for byte with format_model's packing of the
// same samples at the output's depth.
TEST_F(RawframeConvert, ConvertsDescribedFramesToEveryLayout)
{
    using rawformat::layout;
    // One input description, the options that choose the output, and the format and file name that
    // must result. An empty list of options also tests the default: 10-bit msb16le in a .crw file,
    // where a --to option gives a .raw file.
    struct conversion {
        described_frame input;
        std::vector<std::string> to;  // none: the .crw frame
        rawformat::pixel_format output;
        const char* name;
    };
    // The rows cover both ways of naming an output. A layout alone keeps the input's depth, so
    // "lsb" from 12-bit samples stays at 12, while "msb:14" takes 16-bit samples down to 14 and
    // "u16le:12" takes 10-bit samples up to 12.
    const conversion conversions[] = {
        {{{layout::mipi, 12}, 64, 6, 28, 0}, {}, {layout::msb16le, 10}, "frame.crw"},
        {{{layout::lsb, 10}, 64, 5, 0, 16}, {"--to", "u16be"}, {layout::u16be, 10}, "frame.raw"},
        {{{layout::u16le, 16}, 64, 4, 6, 3}, {"--to", "msb:14"}, {layout::msb, 14}, "frame.raw"},
        {{{layout::msb, 14}, 64, 4, 1, 0}, {"--to", "mipi:10"}, {layout::mipi, 10}, "frame.raw"},
        {{{layout::u16be, 12}, 64, 3, 0, 0}, {"--to", "lsb"}, {layout::lsb, 12}, "frame.raw"},
        {{{layout::msb16le, 10}, 64, 3, 2, 0}, {"--to", "u16le:12"}, {layout::u16le, 12}, "frame.raw"},
        {{{layout::mipi, 14}, 64, 3, 0, 5}, {"--to", "msb16le:12"}, {layout::msb16le, 12}, "frame.raw"},
    };
    // Raised before each use, so the rows get seeds 1 to 7: different samples in each row, and the
    // same ones on each run of the test.
    unsigned seed = 0;
    for (const conversion& c : conversions) {
        SCOPED_TRACE(::testing::PrintToString(c.input.options()) + " " + ::testing::PrintToString(c.to));
        // One sample is made per pixel, 64 * 6 = 384 for the first row. Header and padding bytes
        // are not samples; frame_file_of adds them when it lays out the file.
        const auto samples = test_support::random_samples(std::size_t{c.input.width} * c.input.height,
                                                          c.input.format.bits, ++seed);
        write_file(file("frame.in"), test_support::frame_file_of(c.input, samples));
        std::vector<std::string> args{"convert", "-o", "out", "frame.in"};
        const std::vector<std::string> description = c.input.options();
        args.insert(args.end(), description.begin(), description.end());
        args.insert(args.end(), c.to.begin(), c.to.end());
        // A single frame is converted with one worker and then with two, as its bytes must not
        // depend on the number of jobs. The output directory is made anew each time, because
        // without --force the second run would refuse to replace the first one's output.
        for (const char* jobs : {"1", "2"}) {
            fs::remove_all(out_);
            fs::create_directory(out_);
            std::vector<std::string> run = args;
            run.insert(run.end(), {"-j", jobs});
            const process_result result = rawframe(run);
            ASSERT_EQ(result.exit_status, 0) << result.errors;
            // The expected bytes are built from the samples and not from the input file, so a
            // header or padding byte that strays into the output shows up as a difference.
            const auto expected = format_model::pack(c.output, test_support::at_depth(samples, c.input.format.bits,
                                                                                      c.output.bits));
            EXPECT_TRUE(read_file(out_ / c.name) == expected);
        }
    }
}

// What a frame's own bytes make impossible fails that frame alone: a file
// of another size than described, a u16 word above its bits.
TEST_F(RawframeConvert, DescribedFramesThatCannotBeConvertedFailAlone)
{
    // 8 x 2 samples of two bytes each make a file of 32 bytes. The value 1023 is the highest that
    // 10 bits hold, so the good frame sits right at the limit.
    const described_frame frame{{rawformat::layout::u16le, 10}, 8, 2};
    std::vector<std::uint16_t> samples(16, 1023);
    write_file(file("good.in"), test_support::frame_file_of(frame, samples));
    // One step above the limit: 1024 needs an eleventh bit. Sample 13 lies in the second row, at
    // column 5, so a check of the first row or the first sample alone would miss it.
    samples[13] = 1024;
    write_file(file("high.in"), test_support::frame_file_of(frame, samples));
    // One byte short of the 32 described, the smallest mismatch there is.
    write_file(file("short.in"), bytes(31));
    std::vector<std::string> args{"convert", "-o", "out", "good.in", "high.in", "short.in", "--to", "msb"};
    const std::vector<std::string> description = frame.options();
    args.insert(args.end(), description.begin(), description.end());
    const process_result result = rawframe(args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("high.in: a sample does not fit the output"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("short.in: size does not match 8x2 u16le 10-bit (expected 32 bytes, the file has 31)"),
              std::string::npos)
        << result.errors;
    // Sixteen samples of 10 set bits are 160 bits, which msb packing puts into 20 bytes of 0xFF
    // with nothing left over.
    EXPECT_TRUE(read_file(out_ / "good.raw") == bytes(20, 0xFF));
    EXPECT_FALSE(fs::exists(out_ / "high.raw"));
    EXPECT_FALSE(fs::exists(out_ / "short.raw"));
    EXPECT_TRUE(hidden_files(out_).empty());
}

// An existing output is a failure of its frame, with status 1, and its old content must survive.
// The same command with --force then replaces it, which shows that the existing file was the sole
// obstacle.
TEST_F(RawframeConvert, KeepsExistingOutputsUnlessForced)
{
    const bytes frame = test_support::random_bytes(small_frame.input_file_size(), 33);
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

// Collisions are found before anything is written and refuse the whole batch with status 2,
// --force or not. Going on would let one frame overwrite another's output, or its own source. The
// cases go from equal names to links, links to nothing and a bind mount, and they build on the
// files left by the cases before them.
TEST_F(RawframeConvert, RefusesCollidingOutputsByName)
{
    fs::create_directory(dir_ / "card");
    write_file(file("a.raw"), bytes(small_frame.input_file_size()));
    write_file(dir_ / "card" / "a.raw", bytes(small_frame.input_file_size()));
    // This .crw file has the size of an input frame, so it can be named as an input below while
    // its name is also that of its own output.
    write_file(out_ / "c.crw", bytes(small_frame.input_file_size()));

    const process_result twice = rawframe({"convert", "-o", "out", "a.raw", "card/a.raw"});
    EXPECT_EQ(twice.exit_status, 2);
    EXPECT_NE(twice.errors.find("a.raw and card/a.raw would both be written to out/a.crw"), std::string::npos)
        << twice.errors;
    EXPECT_FALSE(fs::exists(out_ / "a.crw"));

    // Force allows an output to be replaced, but not the frame being read. The size check below
    // shows that c.crw was not cut down to a 10-bit frame.
    const process_result onto_input = rawframe({"convert", "-o", "out", "--force", "out/c.crw"});
    EXPECT_EQ(onto_input.exit_status, 2);
    EXPECT_NE(onto_input.errors.find("out/c.crw is an input and an output"), std::string::npos)
        << onto_input.errors;
    EXPECT_EQ(fs::file_size(out_ / "c.crw"), small_frame.input_file_size());

    // Names that lead to one file through a link collide as one name does.
    fs::create_symlink("c.crw", out_ / "d.crw");
    // The target is relative to the directory that holds the link, so e.crw leads to the input
    // a.raw. Writing e.raw's output through it would destroy that frame.
    fs::create_symlink("../a.raw", out_ / "e.crw");
    // The test makes no c.raw or d.raw, so the refusal has to come from the names and from what
    // lies in the output directory, before the inputs are opened. Two separate collisions are in
    // this one command line, and both must be reported.
    const process_result linked = rawframe({"convert", "-o", "out", "--force", "c.raw", "d.raw", "a.raw", "e.raw"});
    EXPECT_EQ(linked.exit_status, 2);
    EXPECT_NE(linked.errors.find("c.raw and d.raw would both be written to out/d.crw"), std::string::npos)
        << linked.errors;
    EXPECT_NE(linked.errors.find("out/e.crw is an input and an output"), std::string::npos) << linked.errors;
    EXPECT_EQ(fs::file_size(file("a.raw")), small_frame.input_file_size());
    EXPECT_FALSE(fs::exists(out_ / "a.crw"));

    // Three names of one file: each later one told against the first.
    fs::create_symlink("c.crw", out_ / "f.crw");
    const process_result thrice = rawframe({"convert", "-o", "out", "--force", "c.raw", "d.raw", "f.raw"});
    EXPECT_EQ(thrice.exit_status, 2);
    // The whole text is compared, so a third line pairing d.raw with f.raw would fail the test.
    // The output named is that of the later input.
    EXPECT_EQ(thrice.errors, "rawframe convert: c.raw and d.raw would both be written to out/d.crw\n"
                             "rawframe convert: c.raw and f.raw would both be written to out/f.crw\n");
    fs::remove(out_ / "f.crw");

    // A link to nothing would have its target written, which may be another
    // output's name: by a plain name, a path through the directory or an
    // absolute one, through another link to nothing, or through a linked
    // directory, where ".." is the parent of the directory it leads to; and
    // in either order.
    write_file(file("g.raw"), bytes(small_frame.input_file_size()));
    write_file(file("h.raw"), bytes(small_frame.input_file_size()));
    fs::create_symlink("h.crw", out_ / "m.crw");
    // A link to the directory itself, which lets a target go through a directory link and still
    // end in out.
    fs::create_directory_symlink(".", out_ / "here");
    // For "here/../out/h.crw", the link leads to out, whose parent is the test's directory, so the
    // path ends at out/h.crw and collides. Cancelling "here/.." as text would give out/out/h.crw
    // instead, and the collision would be missed.
    for (const std::string& target :
         {std::string("h.crw"), std::string("./h.crw"), (out_ / "h.crw").string(), std::string("m.crw"),
          std::string("here/../out/h.crw"), (out_ / "here/here/h.crw").string()}) {
        SCOPED_TRACE(target);
        // Removes the link itself and not its target; on the first pass there is nothing to
        // remove, which is no error.
        fs::remove(out_ / "g.crw");
        fs::create_symlink(target, out_ / "g.crw");
        for (const auto& inputs : {std::vector<std::string>{"g.raw", "h.raw"}, {"h.raw", "g.raw"}}) {
            std::vector<std::string> args{"convert", "-o", "out", "--force"};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const process_result dangling = rawframe(args);
            EXPECT_EQ(dangling.exit_status, 2) << dangling.errors;
            // The text compared stops at "out/" because the output named after it changes with the
            // order of the inputs.
            EXPECT_NE(dangling.errors.find(inputs[0] + " and " + inputs[1] + " would both be written to out/"),
                      std::string::npos)
                << dangling.errors;
            // Since g.crw leads to h.crw, which does not exist yet, a run that wrote either output
            // would have made this file.
            EXPECT_FALSE(fs::exists(out_ / "h.crw"));
        }
    }

    // Another user's link to nothing refuses the batch as another user's
    // link to a file does, though neither would be followed.
    if (::geteuid() == 0) {
        fs::remove(out_ / "g.crw");
        fs::create_symlink("h.crw", out_ / "g.crw");
        give_away(out_ / "g.crw");
        const process_result foreign = rawframe({"convert", "-o", "out", "--force", "g.raw", "h.raw"});
        EXPECT_EQ(foreign.exit_status, 2) << foreign.errors;
        EXPECT_EQ(foreign.errors, "rawframe convert: g.raw and h.raw would both be written to out/h.crw\n");
        EXPECT_FALSE(fs::exists(out_ / "h.crw"));
    }

    // Two names of one plain file that no link or link count shows, as a
    // file system blind to case gives them; a bind mount, where one may be
    // made, shows it so.
    fs::remove(out_ / "g.crw");
    // Two separate files of 3 bytes. Once one is mounted over the other, both names give the same
    // device and inode, while neither is a link and the link count stays at one.
    write_file(out_ / "g.crw", bytes(3));
    write_file(out_ / "h.crw", bytes(3));
    if (::geteuid() == 0 && test_support::run({"mount", "--bind", (out_ / "g.crw").string(), (out_ / "h.crw").string()},
                                              dir_)
                                    .exit_status == 0) {
        const process_result bound = rawframe({"convert", "-o", "out", "--force", "g.raw", "h.raw"});
        // Unmounted before the results are checked: a name that is a mount point cannot be
        // removed, and the size read below must be that of the real g.crw.
        test_support::run({"umount", (out_ / "h.crw").string()}, dir_);
        EXPECT_EQ(bound.exit_status, 2) << bound.errors;
        EXPECT_EQ(bound.errors, "rawframe convert: g.raw and h.raw would both be written to out/h.crw\n");
        EXPECT_EQ(fs::file_size(out_ / "g.crw"), 3u);
    }
}

// After a signal, an output either has its full size or does not exist, and no temporary file
// stays behind. Both commands go through the same nine signals, and the process must still die by
// the signal it was sent.
TEST_F(RawframeConvert, InterruptedBatchLeavesOnlyCompleteOutputs)
{
    write_file(file("frame.raw"), test_support::random_bytes(large_frame.input_file_size(), 34));
    std::vector<std::string> frames;
    for (int i = 0; i < 24; ++i) {
        frames.push_back("f" + std::to_string(i) + ".raw");
        // Hard links give 24 input names for the disk space of one large frame.
        fs::create_hard_link(file("frame.raw"), file(frames.back()));
    }
    struct batch_command {
        const char* name;
        const char* extension;
        std::uint64_t output_size;
    };
    // The frame, its tags, strip table and EXIF dates (each file's time and
    // UTC offset), and its preview of 248 x 186 pixels.
    const std::uint64_t dng_size = large_frame.input_file_size() + 1466 + 248 * 186 * 3;
    for (const batch_command& command : {batch_command{"convert", ".crw", large_frame.output_file_size()},
                                         batch_command{"dng", ".dng", dng_size}}) {
        // With one worker the frames are done in the order given, so the arrival of f0 means that
        // the other 23 are still to be finished.
        std::vector<std::string> argv{rawframe_path(), command.name, "-o", "out", "-j", "1"};
        argv.insert(argv.end(), frames.begin(), frames.end());
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2}) {
            SCOPED_TRACE(std::string(command.name) + ", signal " + std::to_string(signal));
            // Outputs of the previous signal must go first: an old f0 would end the wait below at
            // once, before this batch had done anything, and would be refused as existing.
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
                EXPECT_EQ(entry.file_size(), command.output_size) << entry.path();
                ++outputs;
            }
            // If all 24 were there, the signal came too late and the checks above proved nothing
            // about an interrupted batch.
            EXPECT_LT(outputs, 24u) << "the batch was not interrupted";
        }
    }
}

// Whether process `pid` has ended: gone, or dead and waiting for its parent.
bool has_ended(pid_t pid)
{
    // The file starts with the process id, the command name in parentheses and a one-letter state.
    // The fields are split at white space, so the command name must contain none for the state to
    // be the third.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    // The stream fails when the process is already gone, either at the opening or while reading. Z
    // is a process that has died but has not been waited for, and X is one that is dead.
    return !stat || state == "Z" || state == "X";
}

// The first interrupt asks for an orderly stop, the second ends the run without waiting for the
// current read. Both have to remove the temporary file and leave the process dead by SIGINT.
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
    // A hidden file in the output directory is the temporary output, so the converter is past its
    // start. The pause after it gives the converter time to enter the delayed read.
    EXPECT_TRUE(wait_for([&] { return !hidden_files(out_).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The process started here is strace, and the converter is its child. A signal sent to the
    // tracer would test the wrong process.
    const pid_t converter = test_support::first_child(tracer.pid);
    if (!test_support::signal_process(converter, SIGINT)) {
        // Without the tracer the run goes on at full speed and ends soon.
        test_support::signal_process(tracer.pid, SIGKILL);
        test_support::finish(tracer);
        FAIL() << "no converter to interrupt";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(test_support::signal_process(converter, SIGINT));
    // The two pauses and this wait come to about 3.6 s, well under the 6 s that a read is held, so
    // an end seen here does not come from the read returning. The wait asks for a dead process and
    // not a vanished one, as the tracer has yet to collect it.
    EXPECT_TRUE(test_support::wait_for([&] { return has_ended(converter); }, std::chrono::seconds(3)))
        << "still running 3 s after the second interrupt";
    EXPECT_TRUE(hidden_files(out_).empty()) << ::testing::PrintToString(hidden_files(out_));
    const process_result result = test_support::finish(tracer);
    // This is the tracer's own end: strace finishes by the same signal that killed the program it
    // traced.
    EXPECT_EQ(result.killed_by, SIGINT) << result.exit_status << " " << result.errors;
    EXPECT_FALSE(fs::exists(out_ / "frame.crw"));
}

// The kernel sends SIGXFSZ to the thread whose write crosses the limit, so three workers can raise
// three signals for one cause. The run must treat them as a single interrupt: one cause of death,
// a count of 0 frames done, and an empty output directory.
TEST_F(RawframeConvert, AFileSizeLimitHitInEveryWorkerIsOneInterrupt)
{
    if (!on_path("prlimit")) {
        GTEST_SKIP() << "prlimit not found: cannot limit the file size";
    }
    const bytes frame = test_support::random_bytes(large_frame.input_file_size(), 40);
    for (const char* name : {"a.raw", "b.raw", "c.raw"}) {
        write_file(file(name), frame);
    }
    // Below every output's size: each worker's writes cross it, each thread
    // takes its own SIGXFSZ, and no frame can be complete.
    const std::string limit = "--fsize=" + std::to_string(large_frame.output_file_size() / 2);
    for (const std::string command : {"dng", "convert"}) {
        // Several rounds, as the workers' signals arrive in any order.
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(command + ", round " + std::to_string(round));
            const process_result result =
                rawframe({command, "-o", "out", "--force", "-j", "3", "a.raw", "b.raw", "c.raw"}, {"prlimit", limit});
            EXPECT_EQ(result.killed_by, SIGXFSZ) << result.exit_status << " " << result.errors;
            EXPECT_NE(result.errors.find("rawframe " + command + ": interrupted after 0 of 3 frames\n"),
                      std::string::npos)
                << result.errors;
            EXPECT_TRUE(fs::is_empty(out_)) << ::testing::PrintToString(hidden_files(out_));
        }
    }
}

// A newly opened file gets the lowest free descriptor. With standard error closed, a temporary
// output could therefore become descriptor 2, and an error message would be written into the
// frame. The good outputs are compared byte for byte to show that this does not happen.
TEST_F(RawframeConvert, ClosedStandardErrorKeepsMessagesOutOfOutputs)
{
    // Failing frames among good ones, their messages written while other
    // workers have temporary files open.
    write_file(file("good.raw"), test_support::random_bytes(small_frame.input_file_size(), 35));
    write_file(file("bad.raw"), bytes(1000));
    std::vector<std::string> args{"convert", "-o", "out", "-j", "8"};
    // Sixteen good and sixteen bad names alternate, so with eight workers messages and open
    // outputs overlap again and again.
    for (int i = 0; i < 16; ++i) {
        for (const char* kind : {"good", "bad"}) {
            const std::string name = kind + std::to_string(i) + ".raw";
            fs::create_hard_link(file(std::string(kind) + ".raw"), file(name));
            args.push_back(name);
        }
    }
    // Closing 2 alone leaves one slot for a stray file; closing 0, 1 and 2 leaves three, so that
    // filling just the lowest one would not be enough.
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
            EXPECT_TRUE(read_file(output) == expected) << output;
        }
    }
}

// Five inputs, of which three fail in different ways: a link loop, an output name that is too long
// and an input path that is too long. The other two must be converted, with no temporary file
// left.
TEST_F(RawframeConvert, PathsThatCannotBeUsedFailTheirFrameOnly)
{
    write_file(file("good.raw"), test_support::random_bytes(small_frame.input_file_size(), 36));
    // The link points to itself, so looking up anything below it ends in ELOOP.
    fs::create_symlink("loop", file("loop"));
    // 251 characters and ".crw" make 255, the longest file name allowed here. A temporary name
    // made by adding something to the output's name would not fit, so this frame also tests how
    // the temporary file is named.
    const std::string long_stem(251, 's');  // the longest with room for ".crw"
    fs::create_hard_link(file("good.raw"), file(long_stem + ".raw"));
    // The name has no extension to replace, so ".crw" is added to it and gives 259 characters. The
    // input itself can be opened; the failure belongs to the output.
    const std::string too_long_name(255, 'n');  // whose output name is too long
    fs::create_hard_link(file("good.raw"), file(too_long_name));
    std::string too_long_path;
    // Adds two characters at a time until the path is longer than PATH_MAX. With a limit of 4096
    // it stops at 4098, and the file name makes it 4105. The directories need not exist, as the
    // length is refused first.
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
    EXPECT_TRUE(read_file(out_ / (long_stem + ".crw")) == expected);
    EXPECT_TRUE(hidden_files(out_).empty()) << ::testing::PrintToString(hidden_files(out_));
}

// Root passes permission checks, so these runs go through rawframe_unprivileged. Each refusal must
// end as a message and status 1, not as an abort from an error nobody caught.
TEST_F(RawframeConvert, RefusalsOfTheSystemAreReportedNotAborted)
{
    if (!can_run_unprivileged()) {
        GTEST_SKIP() << "setpriv not found: cannot run without root's privileges";
    }
    write_file(file("a.raw"), test_support::random_bytes(small_frame.input_file_size(), 37));
    write_file(file("b.raw"), test_support::random_bytes(small_frame.input_file_size(), 38));
    fs::permissions(out_, fs::perms(0777));
    give_away(out_);
    fs::create_directory(file("sealed"));
    // Without the execute bit no name inside can be looked up, so the failure comes at the
    // output's own name. In the directory locked below, the lookup works and making the temporary
    // file is what fails, hence the two different messages.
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
        const process_result result = rawframe_unprivileged(args, r.limits);
        EXPECT_EQ(result.exit_status, 1) << result.errors;
        EXPECT_NE(result.errors.find(r.message), std::string::npos) << result.errors;
    }
    // The case without threads writes to out, so an empty directory shows that no worker left
    // anything there.
    EXPECT_TRUE(fs::is_empty(out_));
}

// The names a shell command listed, one a line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline ends at the end of the text. "a\nb" and "a\nb\n" both give
        // a and b, and an empty text gives no lines.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Three workers share a disk with room for two outputs. If all three wrote at once, each would
// have about 10 MiB and none could finish its 12889800 bytes, so the test demands that running out
// of space costs one frame and not the whole batch.
TEST_F(RawframeConvert, FramesThatFitAreWrittenWhenTheDiskFillsUp)
{
    if (!test_support::can_make_mount_namespace(dir_)) {
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
    const char* const stems[] = {"a", "b", "c"};
    std::vector<bytes> expected;
    for (unsigned i = 0; i < 3; ++i) {
        const bytes frame = test_support::random_bytes(small_frame.input_file_size(), 41 + i);
        write_file(file(std::string(stems[i]) + ".raw"), frame);
        expected.push_back(layout_model::convert(frame));
    }
    const fs::path copies = file("copies");
    // 30 MiB holds two of the 12889800-byte outputs but not three; the
    // outputs are copied out before the file system goes with its namespace.
    // Several rounds, as the workers start in any order.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(copies);
        fs::create_directory(copies);
        // The tmpfs is mounted in a private namespace and vanishes with the shell, so the outputs
        // are copied out beforehand. "$0" is the program's path, passed after the script. Its
        // status is saved before cp and ls can replace it, and ls -A also lists hidden names,
        // which go to standard output for the check at the end.
        const process_result result = test_support::run(
            {"unshare", "-rm", "sh", "-c",
             "mount -t tmpfs -o size=30m tmpfs out && \"$0\" convert -o out -j 3 a.raw b.raw c.raw; status=$?; "
             "cp out/*.crw copies/ 2>/dev/null; ls -A out; exit $status",
             rawframe_path()},
            dir_);
        EXPECT_EQ(result.exit_status, 1) << result.errors;
        std::size_t written = 0;
        for (unsigned i = 0; i < 3; ++i) {
            const fs::path output = copies / (std::string(stems[i]) + ".crw");
            if (fs::exists(output)) {
                ++written;
                EXPECT_TRUE(read_file(output) == expected[i]) << output;
            } else {
                EXPECT_NE(result.errors.find(std::string("rawframe convert: ") + stems[i] +
                                             ".raw: write error: No space left on device"),
                          std::string::npos)
                    << result.errors;
            }
        }
        // Two outputs take 25779600 of the 31457280 bytes and a third would need 38669400. Status
        // 1 already means that a frame failed, so at least two here means exactly two.
        EXPECT_GE(written, 2u) << result.errors;
        for (const std::string& left : lines_of(result.output)) {
            EXPECT_FALSE(left.starts_with(".")) << "temporary file left: " << left;
        }
    }
}

// The output directory is renamed in the middle of a run and a link to another directory takes its
// name. Both outputs must still land in the directory that was opened at the start, the second one
// as well, though it is made after the swap.
TEST_F(RawframeConvert, TheOutputDirectoryIsLookedUpOnce)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot hold the run";
    }
    const bytes a = test_support::random_bytes(small_frame.input_file_size(), 44);
    const bytes b = test_support::random_bytes(small_frame.input_file_size(), 45);
    write_file(file("a.raw"), a);
    write_file(file("b.raw"), b);
    fs::create_directory(file("other"));
    // The first read of a.raw in each thread waits 3 s, once a.crw's
    // temporary file is made; b.crw is made only after that.
    const test_support::started_process tracer = test_support::start(
        command({"convert", "-o", "out", "-j", "1", "a.raw", "b.raw"},
                test_support::traced({"-P", "a.raw", "-e", "inject=read,pread64:delay_enter=3000000:when=1"})),
        dir_);
    // The temporary file shows that the directory is open and that the held read of a.raw is due,
    // which leaves about 3 s for the swap.
    EXPECT_TRUE(wait_for([&] { return !hidden_files(out_).empty(); }));
    // The name out now leads somewhere else.
    fs::rename(out_, file("moved"));
    fs::create_directory_symlink("other", out_);
    // These two checks prove that the swap came in time. Had the run ended or b.crw been made
    // already, the results below would say nothing about a second lookup.
    EXPECT_FALSE(has_ended(test_support::first_child(tracer.pid))) << "the run ended before the swap";
    EXPECT_FALSE(fs::exists(file("moved") / "b.crw")) << "b.crw was made before the swap";
    const process_result result = test_support::finish(tracer);

    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_TRUE(read_file(file("moved") / "a.crw") == layout_model::convert(a));
    EXPECT_TRUE(read_file(file("moved") / "b.crw") == layout_model::convert(b));
    EXPECT_TRUE(hidden_files(file("moved")).empty()) << ::testing::PrintToString(hidden_files(file("moved")));
    // An output here would mean that the name out was looked up again and the new link followed.
    EXPECT_TRUE(fs::is_empty(file("other")));
}

// Every -o DIR command names DIR in one lookup, its opening, and makes every
// check (the option's, the outputs' collisions, each output's) in the
// directory opened: no other system call names DIR or a path in it.
TEST_F(RawframeConvert, TheOutputDirectoryIsNamedByOneSystemCallAlone)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot watch the run";
    }
    write_file(file("a.raw"), rawframe_tests::frame_of(small_frame, 12, 100));
    write_file(file("b.raw"), rawframe_tests::frame_of(small_frame, 12, 200));
    // b's outputs exist beforehand with 3 bytes and a's do not, so each command both makes a new
    // file and replaces an old one. The sizes above 3 at the end show that the old ones were
    // replaced.
    write_file(out_ / "b.crw", {'o', 'l', 'd'});
    write_file(out_ / "b.dng", {'o', 'l', 'd'});
    write_file(out_ / "b.histogram.png", {'o', 'l', 'd'});
    const fs::path trace = file("trace");
    struct run_case {
        std::vector<std::string> args;
        const char* output;  // a's, made
    };
    const run_case cases[] = {
        {{"convert", "--force", "-o", "out"}, "a.crw"},
        {{"dng", "--force", "-o", "out"}, "a.dng"},
        {{"info", "-o", "out"}, "a.histogram.png"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"a.raw", "b.raw"});
        const process_result result = rawframe(args, test_support::traced({"-e", "trace=%file"}, trace.string()));
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        std::vector<std::string> naming;
        std::ifstream calls(trace);
        for (std::string line; std::getline(calls, line);) {
            // The opening quote limits the match to arguments that begin with out, either the
            // directory or a path in it. The execve line is left out because it shows the whole
            // command line, in which "out" stands as an option's value.
            if (line.find("\"out") != std::string::npos && line.find("execve(") == std::string::npos) {
                naming.push_back(line);
            }
        }
        // Stops the test unless there is exactly one such call, since the lines below read the
        // first element.
        ASSERT_EQ(naming.size(), 1u) << ::testing::PrintToString(naming);
        EXPECT_NE(naming.front().find("\"out\""), std::string::npos) << naming.front();
        EXPECT_NE(naming.front().find("O_PATH"), std::string::npos) << naming.front();
        EXPECT_GT(fs::file_size(out_ / c.output), 3u);
        // Swaps the first letter of a's output name, so "a.histogram.png" becomes
        // "b.histogram.png".
        EXPECT_GT(fs::file_size(out_ / ("b" + std::string(c.output).substr(1))), 3u);
    }
}

// An output is no more readable or writable than each file it is made from:
// the frame, and for dng its profile and sidecar.
TEST_F(RawframeConvert, NewOutputsTakeTheInputsBitsAndReplacedOnesKeepTheirOwn)
{
    write_file(file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(file("cam.profile"), test_support::text_bytes("iso = 100\n"));
    for (const std::string extension : {".crw", ".dng"}) {
        const std::string command = extension == ".crw" ? "convert" : "dng";
        const fs::path output = out_ / ("frame" + extension);
        for (const test_support::output_mode_case& c : test_support::output_mode_cases) {
            // Cases that depend on the profile or the sidecar have no meaning for convert and are
            // run for dng alone.
            if (command == "convert" && c.reads_camera_files()) {
                continue;  // convert reads neither
            }
            SCOPED_TRACE(command + ", " + c.name());
            std::vector<std::string> args{command, "-o", "out", "--force", "frame.raw"};
            // The helper sets up the files for the case and returns the further options that the
            // command needs. Force is part of the command line so that an output already in place
            // is written too.
            const std::vector<std::string> profile =
                test_support::lay_out_mode_case(c, file("frame.raw"), file("cam.profile"), output, "iso = 200\n");
            args.insert(args.end(), profile.begin(), profile.end());
            const process_result result = rawframe(args, test_support::umask_wrapper(c));
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            EXPECT_GT(fs::file_size(output), 3u);
            EXPECT_EQ(fs::status(output).permissions(), fs::perms(c.expected));
        }
    }
}

// Another user's link (to a file, or to none yet) or FIFO at an output's name
// in a directory anyone may write is refused, whether or not the kernel's
// protections would refuse it: nothing is written through it or into it,
// and nothing is made.
TEST_F(RawframeConvert, AMissingOutputDirectoryIsMadeOneLevelDeepAndNeverThroughALink)
{
    write_file(file("frame.raw"), rawframe_tests::frame_of(small_frame, 12, 100));
    // The umask can be read only by setting another one, so a value is set for a moment and the
    // old one put back at once. It is needed to work out the mode of a new directory: with 022,
    // 0777 becomes 0755.
    const mode_t umask = ::umask(027);
    ::umask(umask);
    struct made {
        std::vector<std::string> args;
        const char* directory;
        const char* output;
    };
    // The second row ends in a slash, which must not count as a further level. The last row lies
    // inside a directory that exists, so one level is still enough.
    const made cases[] = {
        {{"convert", "-o", "new-convert"}, "new-convert", "frame.crw"},
        {{"dng", "-o", "new-dng/"}, "new-dng", "frame.dng"},
        {{"info", "-o", "new-info"}, "new-info", "frame.histogram.png"},
        {{"convert", "-o", "out/nested"}, "out/nested", "frame.crw"},
    };
    for (const made& m : cases) {
        SCOPED_TRACE(::testing::PrintToString(m.args));
        std::vector<std::string> args = m.args;
        args.push_back("frame.raw");
        const process_result result = rawframe(args);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_EQ(fs::status(file(m.directory)).permissions(), fs::perms(0777 & ~umask));
        EXPECT_TRUE(fs::is_regular_file(file(m.directory) / m.output));
    }
    // Only one level is made, and a link to nothing is not followed to make its target.
    fs::create_symlink(file("nowhere"), file("dangling"));
    // "missing/deeper" would need two new levels. The other two go through the link to nothing, as
    // the last part of the path and in the middle of it. The command is refused as a whole, with
    // status 2.
    for (const char* refused : {"missing/deeper", "dangling", "dangling/deeper"}) {
        SCOPED_TRACE(refused);
        const process_result result = rawframe({"convert", "-o", refused, "frame.raw"});
        EXPECT_EQ(result.exit_status, 2) << result.errors;
        EXPECT_NE(result.errors.find(std::string("Directory does not exist: ") + refused), std::string::npos)
            << result.errors;
    }
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_FALSE(fs::exists(file("nowhere")));
    // Help, or a command line refused, makes nothing.
    const std::vector<std::vector<std::string>> refused_lines{
        {"convert", "-o", "never", "--help"},
        {"dng", "-o", "never", "--help"},
        {"convert", "-o", "never"},
        {"convert", "-o", "never", "--to", "bogus", "frame.raw"},
        {"info", "-o", "never", "--histogram", "p.png", "frame.raw"},
    };
    for (const std::vector<std::string>& args : refused_lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        (void)rawframe(args);
        EXPECT_FALSE(fs::exists(file("never")));
    }
}

// With the kernel's protections off, the refusal has to come from the program itself; with them
// on, the result and the message must be the same. Two settings, three commands and three planted
// objects make 18 runs, followed under each setting by one run through the user's own link, which
// must work.
TEST_F(RawframeConvert, KernelProtectionsOrNoneAnotherUsersObjectAtAnOutputIsRefused)
{
    if (::geteuid() != 0 || !can_run_unprivileged()) {
        GTEST_SKIP() << "needs root and setpriv: the planted object must be another user's";
    }
    write_file(file("frame.raw"), rawframe_tests::frame_of(small_frame, 12, 100));
    const bytes victim{'v', 'i', 'c', 't', 'i', 'm'};
    write_file(file("victim"), victim);
    // The sticky bit matters: the kernel's protections for links and FIFOs apply in sticky
    // directories that others may write, so without it the two settings would not differ.
    fs::permissions(out_, fs::perms(01777));  // root's, and anyone may add to it
    struct planting {
        std::vector<std::string> argv;  // run as the other user, in out
        const char* refusal;
    };
    // A link to an existing file, a link to a file not yet made, and a FIFO. The output's path is
    // added as the last argument of each command, which is run as the other user so that the
    // object belongs to that user.
    const planting plantings[] = {
        {{"ln", "-s", file("victim").string()}, "is another user's link: not followed"},
        {{"ln", "-s", file("made").string()}, "is another user's link: not followed"},
        {{"mkfifo"}, "is another user's FIFO: not used"},
    };
    struct batch_command {
        std::vector<std::string> args;
        const char* output;
    };
    const batch_command commands[] = {
        {{"convert", "--force"}, "frame.crw"},
        {{"dng", "--force"}, "frame.dng"},
        {{"info"}, "frame.histogram.png"},
    };
    for (const char* protection : {"0", "1"}) {
        const test_support::kernel_settings protections{{"fs/protected_symlinks", protection},
                                                        {"fs/protected_fifos", protection}};
        if (!protections.in_effect()) {
            GTEST_SKIP() << "cannot switch fs.protected_symlinks and fs.protected_fifos to " << protection;
        }
        for (const batch_command& command : commands) {
            for (const planting& p : plantings) {
                SCOPED_TRACE(std::string("protections ") + protection + ", " + command.args.front() + ", " +
                             p.argv.front() + " " + p.argv.back());
                const fs::path planted = out_ / command.output;
                for (const auto& entry : fs::directory_iterator(out_)) {
                    fs::remove(entry.path());
                }
                std::vector<std::string> plant = test_support::as_unprivileged();
                plant.insert(plant.end(), p.argv.begin(), p.argv.end());
                plant.push_back(planted.string());
                ASSERT_EQ(test_support::run(plant, out_).exit_status, 0);
                const bool fifo = p.argv.front() == "mkfifo";
                // A reader, so that the FIFO would take what was written.
                const int reader = fifo ? ::open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

                std::vector<std::string> args = command.args;
                args.insert(args.end(), {"-o", "out", "frame.raw"});
                // A run that blocked on the FIFO is killed after 20 s and then fails the check for
                // status 1, instead of hanging the test.
                const process_result result = rawframe(args, {"timeout", "-s", "KILL", "20"});
                char received[64];
                // The run is over, so with no writer left the read gives 0, or a positive count if
                // output had gone into the FIFO. Without a FIFO the count is simply 0.
                const ssize_t got = reader >= 0 ? ::read(reader, received, sizeof received) : 0;
                if (reader >= 0) {
                    ::close(reader);
                }
                EXPECT_EQ(result.exit_status, 1) << result.errors;
                EXPECT_NE(result.errors.find("rawframe " + command.args.front() + ": frame.raw: out/" +
                                             command.output + " " + p.refusal + "\n"),
                          std::string::npos)
                    << result.errors;
                EXPECT_LE(got, 0) << "the FIFO received the output";
                EXPECT_EQ(read_file(file("victim")), victim);
                EXPECT_FALSE(fs::exists(file("made")));
                // The status is taken without following links, so this checks that the planted
                // object itself is still there and was not replaced by a regular file.
                EXPECT_EQ(fs::symlink_status(planted).type(), fifo ? fs::file_type::fifo : fs::file_type::symlink);
                // The empty prefix matches any name, so the planted object must be the one entry
                // in the directory, with no temporary file beside it.
                EXPECT_EQ(test_support::names_starting_with(out_, ""), std::vector<std::string>{command.output});
                EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
            }
        }
        // The user's own link there is followed, and stays a link.
        for (const auto& entry : fs::directory_iterator(out_)) {
            fs::remove(entry.path());
        }
        write_file(file("own"), {'o', 'l', 'd'});
        // The link now belongs to the user who runs the command. The output is written to the file
        // it leads to, whose size grows from 3 bytes to a full frame, and the link stays in place.
        fs::create_symlink(file("own"), out_ / "frame.crw");
        const process_result own = rawframe({"convert", "--force", "-o", "out", "frame.raw"});
        EXPECT_EQ(own.exit_status, 0) << own.errors;
        EXPECT_TRUE(fs::is_symlink(out_ / "frame.crw"));
        EXPECT_EQ(fs::file_size(file("own")), small_frame.output_file_size());
        // The settings hold for the whole system, so another program could change them during the
        // loop. The results count for this setting only if it was still in force at the end.
        EXPECT_TRUE(protections.still_in_effect()) << "another program switched the protections meanwhile";
    }
}

}  // namespace
