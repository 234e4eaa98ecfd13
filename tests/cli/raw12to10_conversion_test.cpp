// raw12to10's conversions as a user runs them: the frames it converts, the
// arguments it takes, the runs it refuses and what it says.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "layout_model.hpp"
#include "raw12to10_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using raw12to10_tests::earlier_output;
using raw12to10_tests::Raw12to10;
using raw12to10_tests::tool_path;
using test_support::bytes;
using test_support::can_run_unprivileged;
using test_support::give_away;
using test_support::large_frame;
using test_support::on_path;
using test_support::process_result;
using test_support::random_bytes;
using test_support::read_file;
using test_support::small_frame;
using test_support::traced;
using test_support::write_file;

// Joins the tool's fixture with a frame geometry as parameter, so the test below runs once for
// each geometry listed in the instantiation.
class ConvertsKnownFrame : public Raw12to10,
                           public ::testing::WithParamInterface<rawformat::frame_geometry> {};

TEST_P(ConvertsKnownFrame, ByteExactly)
{
    const rawformat::frame_geometry geometry = GetParam();
    const bytes frame = random_bytes(geometry.input_file_size(), geometry.width);
    write_file(work_file("frame.raw"), frame);

    const process_result result = tool({"frame.raw"});

    // Compared whole: the line has no newline at its end, unlike the messages for an unknown file
    // or for an input that is the output.
    EXPECT_EQ(result.output, "processing frame.raw");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exit_status, 0);
    const bytes output = read_file(work_file("out.crw"));
    EXPECT_EQ(output.size(), geometry.output_file_size());
    // The expected bytes are computed from the input by the layout model, so no converted sample
    // file has to be kept.
    EXPECT_TRUE(output == layout_model::convert(frame)) << "output differs from the layout model";
    EXPECT_TRUE(read_file(work_file("frame.raw")) == frame) << "input was changed";
}

// GoogleTest needs the names to be unique and made of letters, digits or underscores, so two
// geometries of the same width would clash here.
INSTANTIATE_TEST_SUITE_P(BothGeometries, ConvertsKnownFrame,
                         ::testing::Values(small_frame, large_frame),
                         [](const auto& info) { return "width" + std::to_string(info.param.width); });

TEST_F(Raw12to10, MemoryDoesNotGrowWithTheFrame)
{
    // The frames differ in size alone; their content is left at zero, as it is memory that is
    // measured.
    write_file(work_file("small.raw"), bytes(small_frame.input_file_size()));
    write_file(work_file("large.raw"), bytes(large_frame.input_file_size()));
    const process_result small = tool({"small.raw"});
    const process_result large = tool({"large.raw"});
    // A run that stopped early would have a low peak and make the comparison below meaningless.
    ASSERT_EQ(small.exit_status, 0);
    ASSERT_EQ(large.exit_status, 0);
    // The large frame is 7 MB bigger; holding any of it whole would show.
    EXPECT_LT(large.peak_memory_kib - small.peak_memory_kib, 1024) << small.peak_memory_kib << " KiB, then "
                                                                   << large.peak_memory_kib << " KiB";
}

TEST_F(Raw12to10, NoArgumentCreatesNothing)
{
    const process_result result = tool({});
    EXPECT_EQ(result.output, "filename expected");
    EXPECT_EQ(result.exit_status, 1);
    // The missing name is noticed before the output is opened, so not even an empty file is left.
    EXPECT_FALSE(fs::exists(work_file("out.crw")));
}

TEST_F(Raw12to10, IgnoresFurtherArguments)
{
    write_file(work_file("frame.raw"), bytes(small_frame.input_file_size()));
    // second.raw does not exist and --force is no option of the tool, yet the run succeeds: what
    // follows the first name has no effect.
    const process_result result = tool({"frame.raw", "second.raw", "--force"});
    EXPECT_EQ(result.output, "processing frame.raw");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(fs::file_size(work_file("out.crw")), small_frame.output_file_size());
}

TEST_F(Raw12to10, WritesToWorkingDirectoryWhateverTheInputsDirectory)
{
    // A directory beside the working one, so an output written next to the input would not land in
    // the place where it is expected.
    const fs::path elsewhere = root_ / "card";
    fs::create_directory(elsewhere);
    const bytes frame = random_bytes(small_frame.input_file_size(), 3);
    write_file(elsewhere / "frame.raw", frame);

    const process_result result = tool({(elsewhere / "frame.raw").string()});

    EXPECT_EQ(result.output, "processing " + (elsewhere / "frame.raw").string());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(frame));
    EXPECT_FALSE(fs::exists(elsewhere / "out.crw"));
}

TEST_F(Raw12to10, SecondRunReplacesFirstOutput)
{
    write_file(work_file("large.raw"), random_bytes(large_frame.input_file_size(), 4));
    const bytes small = random_bytes(small_frame.input_file_size(), 5);
    write_file(work_file("small.raw"), small);

    // The large frame goes first on purpose: if the second run did not cut the file down, the end
    // of the longer output would remain after the small one.
    ASSERT_EQ(tool({"large.raw"}).exit_status, 0);
    ASSERT_EQ(tool({"small.raw"}).exit_status, 0);
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(small));
}

// Every refusal leaves an earlier output byte for byte as it was.
TEST_F(Raw12to10, RefusalsKeepEarlierOutput)
{
    // One input that is refused, with the text and exit status expected: 1 when the input cannot
    // be opened and 3 when its size matches no known frame.
    struct refusal {
        const char* name;
        std::uint64_t input_size;  // no input file when zero and `missing`
        bool missing;
        const char* message;
        int exit_status;
    };
    // The sizes lie one byte to either side of the two known ones, so a check that accepted a
    // range or a minimum would fail here.
    const refusal refusals[] = {
        {"missing input", 0, true, "error 1", 1},
        {"empty input", 0, false, "file is unknown\n", 3},
        {"one byte short", small_frame.input_file_size() - 1, false, "file is unknown\n", 3},
        {"one byte long", small_frame.input_file_size() + 1, false, "file is unknown\n", 3},
        {"large one byte short", large_frame.input_file_size() - 1, false, "file is unknown\n", 3},
        {"large one byte long", large_frame.input_file_size() + 1, false, "file is unknown\n", 3},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Written anew for each case, so a case that damaged it cannot affect the next.
        write_file(work_file("out.crw"), earlier_output);
        // Removes the last case's input; when there is none, as in the first round, this does
        // nothing and does not throw.
        fs::remove(work_file("frame.raw"));
        if (!r.missing) {
            write_file(work_file("frame.raw"), bytes(r.input_size, 0x5A));
        }
        const process_result result = tool({"frame.raw"});
        EXPECT_EQ(result.output, r.message);
        EXPECT_EQ(result.exit_status, r.exit_status);
        EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
    }
}

TEST_F(Raw12to10, RefusalCreatesOnlyAnEmptyOutput)
{
    // 12345 bytes match neither frame. The output is opened before the size is judged, so a new
    // file appears, but stays empty. Together with the test above, this means that opening must
    // not empty an existing file.
    write_file(work_file("frame.raw"), bytes(12345));
    EXPECT_EQ(tool({"frame.raw"}).exit_status, 3);
    EXPECT_EQ(fs::file_size(work_file("out.crw")), 0u);
}

// However the input names the output file, the run is refused before
// anything is emptied.
TEST_F(Raw12to10, RefusesInputThatIsTheOutput)
{
    // A frame of a known size, so that its size gives no reason to refuse it.
    const bytes frame = random_bytes(small_frame.input_file_size(), 6);
    write_file(work_file("out.crw"), frame);
    fs::create_symlink("out.crw", work_file("link.raw"));
    fs::create_hard_link(work_file("out.crw"), work_file("hard.raw"));

    // Comparing names would catch the first spelling but not the links. The hard link is the
    // hardest case, as resolving its path does not lead to out.crw; the two names share just the
    // file itself.
    for (const std::string& spelling :
         {std::string("out.crw"), std::string("./out.crw"), work_file("out.crw").string(),
          std::string("link.raw"), std::string("hard.raw"), std::string("../work/out.crw")}) {
        SCOPED_TRACE(spelling);
        const process_result result = tool({spelling});
        EXPECT_EQ(result.output, "input is the output file\n");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(read_file(work_file("out.crw")) == frame) << "input was changed";
    }
}

TEST_F(Raw12to10, RefusesOutputThatLinksToTheInput)
{
    const bytes frame = random_bytes(small_frame.input_file_size(), 7);
    write_file(work_file("frame.raw"), frame);
    // The reverse case: opening out.crw follows the link, so emptying the output would destroy the
    // frame being read.
    fs::create_symlink("frame.raw", work_file("out.crw"));

    const process_result result = tool({"frame.raw"});

    EXPECT_EQ(result.output, "input is the output file\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(read_file(work_file("frame.raw")) == frame) << "input was changed";
}

TEST_F(Raw12to10, PermissionRefusals)
{
    // Root is not held back by permission bits, so the refusals can be seen only when the tool
    // runs without its privileges.
    if (!can_run_unprivileged()) {
        GTEST_SKIP() << "setpriv not found: cannot run without root's privileges";
    }
    // The message and exit status are the same for each case, so what is left of out.crw is what
    // tells them apart.
    struct refusal {
        const char* name;
        std::uint64_t input_size;
        fs::perms input_mode;
        bool earlier_output_read_only;
        bool directory_writable;
        const char* output_after;  // "absent", "empty" or "earlier"
    };
    // A read-only input is refused although it could be read, and by then the output exists, hence
    // "empty". The 100-byte input would end with status 3 if its size were looked at first; status
    // 1 shows that the failed open comes before it.
    const refusal refusals[] = {
        // The output is opened whatever became of the input.
        {"read-only input", small_frame.input_file_size(), fs::perms(0444), false, true, "empty"},
        {"read-only out.crw", small_frame.input_file_size(), fs::perms(0644), true, true, "earlier"},
        {"unwritable directory", small_frame.input_file_size(), fs::perms(0644), false, false, "absent"},
        // Both opens are tested before the size.
        {"unknown size, unwritable directory", 100, fs::perms(0644), false, false, "absent"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // These removals need a writable working directory, which the end of the previous round
        // restores.
        fs::remove(work_file("frame.raw"));
        fs::remove(work_file("out.crw"));
        write_file(work_file("frame.raw"), bytes(r.input_size, 0x11));
        give_away(work_file("frame.raw"));
        fs::permissions(work_file("frame.raw"), r.input_mode);
        if (r.earlier_output_read_only) {
            write_file(work_file("out.crw"), earlier_output);
            give_away(work_file("out.crw"));
            fs::permissions(work_file("out.crw"), fs::perms(0444));
        }
        if (r.directory_writable) {
            give_away(work_);
        }
        // Done after the files are in place, because without the write bit an ordinary user could
        // no longer create them. Mode 0555 leaves no write bit for anyone.
        fs::permissions(work_, r.directory_writable ? fs::perms(0755) : fs::perms(0555));

        const process_result result = tool_unprivileged({"frame.raw"});

        // Undone before the checks, so that the next round can remove its files.
        fs::permissions(work_, fs::perms(0755));
        // Only root may change a file's owner, so the directory is taken back just when the test
        // itself runs as root.
        if (::geteuid() == 0) {
            ::chown(work_.c_str(), 0, 0);
        }
        EXPECT_EQ(result.output, "error 1");
        EXPECT_EQ(result.exit_status, 1);
        const std::string output_after = r.output_after;
        if (output_after == "absent") {
            EXPECT_FALSE(fs::exists(work_file("out.crw")));
        } else {
            EXPECT_EQ(read_file(work_file("out.crw")), output_after == "empty" ? bytes{} : earlier_output);
        }
    }
}

TEST_F(Raw12to10, SizeIsTakenFromTheOpenedInput)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot hold a run up";
    }
    // The two frames have different sizes, so a size looked up by name after the swap would not
    // fit the data being read.
    const bytes large = random_bytes(large_frame.input_file_size(), 12);
    write_file(work_file("frame.raw"), large);
    write_file(work_file("other.raw"), random_bytes(small_frame.input_file_size(), 13));

    // Held up once the input and out.crw are open, while a frame of the other
    // size is renamed over the input's name.
    const auto started = test_support::start(
        traced({"-P", "out.crw", "-e", "inject=openat:delay_exit=1000000:when=1", tool_path(), "frame.raw"}),
        work_);
    // strace delays the return of the first openat on out.crw by 1000000 microseconds, one second.
    // The file therefore appears while the tool is still held up, and the rename has that second
    // to take place.
    test_support::wait_for([this] { return fs::exists(work_file("out.crw")); }, std::chrono::seconds(5));
    // Changes what the name refers to, not what is open: the tool's descriptor still reads the
    // large frame.
    fs::rename(work_file("other.raw"), work_file("frame.raw"));
    const process_result result = test_support::finish(started);

    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(large)) << "not the opened frame";
}

}  // namespace
