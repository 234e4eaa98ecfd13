// raw12to10 as a user runs it: each case in a fresh directory of its own.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "layout_model.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "unprivileged.hpp"
#include "rawformat/frame_geometry.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::can_run_unprivileged;
using test_support::give_away;
using test_support::on_path;
using test_support::process_result;
using test_support::random_bytes;
using test_support::read_file;
using test_support::traced;
using test_support::write_file;

constexpr rawformat::frame_geometry small_frame = rawformat::known_geometries[0];
constexpr rawformat::frame_geometry large_frame = rawformat::known_geometries[1];

std::string tool_path() { return test_support::tool_path("RAW12TO10_TOOL", RAW12TO10_BUILD_TOOL); }

const bytes earlier_output{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

class Raw12to10 : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(work_); }

    // Runs the tool in the working directory with `args`, behind `wrapper`.
    process_result tool(const std::vector<std::string>& args,
                        std::vector<std::string> wrapper = {}) const
    {
        wrapper.push_back(tool_path());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return test_support::run(wrapper, work_);
    }

    // Runs the tool as a user without privileges, since root ignores the
    // permission bits these cases depend on. Files such a user must own are
    // handed over with give_away().
    process_result tool_unprivileged(const std::vector<std::string>& args,
                                     const std::vector<std::string>& wrapper = {}) const
    {
        return test_support::run(unprivileged(args, wrapper), work_);
    }

    // The command line of such a run.
    std::vector<std::string> unprivileged(const std::vector<std::string>& args,
                                          std::vector<std::string> wrapper) const
    {
        const std::vector<std::string> as_user = test_support::as_unprivileged();
        wrapper.insert(wrapper.end(), as_user.begin(), as_user.end());
        wrapper.push_back(unprivileged_tool().string());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return wrapper;
    }

    // The tool such a run executes: as root, a copy in a directory anyone
    // may enter, wherever the build lies.
    fs::path unprivileged_tool() const
    {
        if (::geteuid() != 0) {
            return fs::canonical(tool_path());
        }
        const fs::path copy = root_ / "raw12to10";
        fs::copy_file(tool_path(), copy, fs::copy_options::overwrite_existing);
        return fs::canonical(copy);
    }

    fs::path work_file(const char* name) const { return work_ / name; }

public:
    // Temporary files that runs left in `directory`.
    static std::vector<std::string> leftovers(const fs::path& directory)
    {
        return test_support::names_starting_with(directory, ".raw12to10.");
    }

protected:

    test_support::scratch_directory scratch_;
    const fs::path root_ = scratch_.path();
    const fs::path work_ = root_ / "work";
};

class ConvertsKnownFrame : public Raw12to10,
                           public ::testing::WithParamInterface<rawformat::frame_geometry> {};

TEST_P(ConvertsKnownFrame, ByteExactly)
{
    const rawformat::frame_geometry geometry = GetParam();
    const bytes frame = random_bytes(geometry.input_file_size(), geometry.width);
    write_file(work_file("frame.raw"), frame);

    const process_result result = tool({"frame.raw"});

    EXPECT_EQ(result.output, "processing frame.raw");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exit_status, 0);
    const bytes output = read_file(work_file("out.crw"));
    EXPECT_EQ(output.size(), geometry.output_file_size());
    EXPECT_TRUE(output == layout_model::convert(frame)) << "output differs from the layout model";
    EXPECT_TRUE(read_file(work_file("frame.raw")) == frame) << "input was changed";
}

INSTANTIATE_TEST_SUITE_P(BothGeometries, ConvertsKnownFrame,
                         ::testing::Values(small_frame, large_frame),
                         [](const auto& info) { return "width" + std::to_string(info.param.width); });

TEST_F(Raw12to10, MemoryDoesNotGrowWithTheFrame)
{
    write_file(work_file("small.raw"), bytes(small_frame.input_file_size()));
    write_file(work_file("large.raw"), bytes(large_frame.input_file_size()));
    const process_result small = tool({"small.raw"});
    const process_result large = tool({"large.raw"});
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
    EXPECT_FALSE(fs::exists(work_file("out.crw")));
}

TEST_F(Raw12to10, IgnoresFurtherArguments)
{
    write_file(work_file("frame.raw"), bytes(small_frame.input_file_size()));
    const process_result result = tool({"frame.raw", "second.raw", "--force"});
    EXPECT_EQ(result.output, "processing frame.raw");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(fs::file_size(work_file("out.crw")), small_frame.output_file_size());
}

TEST_F(Raw12to10, WritesToWorkingDirectoryWhateverTheInputsDirectory)
{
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

    ASSERT_EQ(tool({"large.raw"}).exit_status, 0);
    ASSERT_EQ(tool({"small.raw"}).exit_status, 0);
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(small));
}

// Every refusal leaves an earlier output byte for byte as it was.
TEST_F(Raw12to10, RefusalsKeepEarlierOutput)
{
    struct refusal {
        const char* name;
        std::uint64_t input_size;  // no input file when zero and `missing`
        bool missing;
        const char* message;
        int exit_status;
    };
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
        write_file(work_file("out.crw"), earlier_output);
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
    write_file(work_file("frame.raw"), bytes(12345));
    EXPECT_EQ(tool({"frame.raw"}).exit_status, 3);
    EXPECT_EQ(fs::file_size(work_file("out.crw")), 0u);
}

// However the input names the output file, the run is refused before
// anything is emptied.
TEST_F(Raw12to10, RefusesInputThatIsTheOutput)
{
    const bytes frame = random_bytes(small_frame.input_file_size(), 6);
    write_file(work_file("out.crw"), frame);
    fs::create_symlink("out.crw", work_file("link.raw"));
    fs::create_hard_link(work_file("out.crw"), work_file("hard.raw"));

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
    fs::create_symlink("frame.raw", work_file("out.crw"));

    const process_result result = tool({"frame.raw"});

    EXPECT_EQ(result.output, "input is the output file\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(read_file(work_file("frame.raw")) == frame) << "input was changed";
}

TEST_F(Raw12to10, PermissionRefusals)
{
    if (!can_run_unprivileged()) {
        GTEST_SKIP() << "setpriv not found: cannot run without root's privileges";
    }
    struct refusal {
        const char* name;
        std::uint64_t input_size;
        fs::perms input_mode;
        bool earlier_output_read_only;
        bool directory_writable;
        const char* output_after;  // "absent", "empty" or "earlier"
    };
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
        fs::permissions(work_, r.directory_writable ? fs::perms(0755) : fs::perms(0555));

        const process_result result = tool_unprivileged({"frame.raw"});

        fs::permissions(work_, fs::perms(0755));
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

// The CPUs a run may use, chosen to take each path of the frame stream: on
// one CPU the tool converts on its only thread; on two or three, as many
// threads each write whole chunks at their offsets.
struct stream_path {
    const char* name;
    const char* cpus;         // for taskset -c
    const char* frame_write;  // the call that writes the frame
};
const stream_path every_path[] = {
    {"serial", "0", "write"}, {"two threads", "0-1", "pwrite64"}, {"three threads", "0-2", "pwrite64"}};

// `wrapper` run on the CPUs of `path`.
std::vector<std::string> on_cpus(const stream_path& path, std::vector<std::string> wrapper)
{
    wrapper.insert(wrapper.begin(), {"taskset", "-c", path.cpus});
    return wrapper;
}


// Whatever the standard descriptors are, messages never land in a frame.
TEST_F(Raw12to10, ClosedStandardDescriptorsTouchNoFile)
{
    const bytes frame = random_bytes(small_frame.input_file_size(), 11);
    write_file(work_file("frame.raw"), frame);
    for (const char* closing : {">&-", "<&- >&-", "2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        fs::remove(work_file("out.crw"));
        const process_result result =
            test_support::run({"sh", "-c", std::string("exec \"$0\" frame.raw ") + closing, tool_path()}, work_);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(read_file(work_file("frame.raw")) == frame) << "input was changed";
        EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(frame));
    }
}

TEST_F(Raw12to10, SizeIsTakenFromTheOpenedInput)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot hold a run up";
    }
    const bytes large = random_bytes(large_frame.input_file_size(), 12);
    write_file(work_file("frame.raw"), large);
    write_file(work_file("other.raw"), random_bytes(small_frame.input_file_size(), 13));

    // Held up once the input and out.crw are open, while a frame of the other
    // size is renamed over the input's name.
    const auto started = test_support::start(
        traced({"-P", "out.crw", "-e", "inject=openat:delay_exit=1000000:when=1", tool_path(), "frame.raw"}),
        work_);
    test_support::wait_for([this] { return fs::exists(work_file("out.crw")); }, std::chrono::seconds(5));
    fs::rename(work_file("other.raw"), work_file("frame.raw"));
    const process_result result = test_support::finish(started);

    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(large)) << "not the opened frame";
}

TEST_F(Raw12to10, FailedSizeQueryKeepsEarlierOutput)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot inject a failed size query";
    }
    write_file(work_file("frame.raw"), bytes(small_frame.input_file_size()));
    write_file(work_file("out.crw"), earlier_output);
    // The C library asks with newfstatat, ThreadSanitizer's runtime with fstat.
    const process_result result =
        tool({"frame.raw"}, traced({"-P", "frame.raw", "-e", "inject=fstat,newfstatat:error=EIO:when=1"}));
    EXPECT_EQ(result.output, "file not exist\n");
    EXPECT_EQ(result.exit_status, 2) << result.errors;
    EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
}

// A failed run leaves out.crw, and every link to it, as it was.
TEST_F(Raw12to10, FailuresKeepEarlierOutput)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot inject I/O faults";
    }
    struct fault {
        std::vector<std::string> injection;
        const char* message;
    };
    write_file(work_file("frame.raw"), random_bytes(small_frame.input_file_size(), 10));
    for (const stream_path& path : every_path) {
        // Calls are counted per thread and per call: each reading thread's
        // third read. The first write is the "processing" message; the frame
        // goes to a temporary file whose name is not known in advance.
        const std::string frame_write = std::string("inject=") + path.frame_write;
        const fault faults[] = {
            {{"-P", "frame.raw", "-e", "inject=pread64:error=EIO:when=3"}, "\nread error\n"},
            {{"-P", "frame.raw", "-e", "inject=pread64:retval=0:when=3"}, "\nread error\n"},  // the file shrank
            {{"-e", frame_write + ":error=EIO:when=3"}, "\nwrite error\n"},
            {{"-e", frame_write + ":error=ENOSPC:when=3"}, "\nwrite error\n"},
            {{"-e", "inject=fallocate:error=ENOSPC"}, "\nwrite error\n"},  // a full disk, foreseen
            {{"-e", "inject=rename:error=EIO"}, "\nwrite error\n"},  // the only rename
        };
        for (const fault& f : faults) {
            SCOPED_TRACE(std::string(path.name) + ", " + f.injection.back());
            write_file(work_file("out.crw"), earlier_output);
            fs::remove(work_file("kept.crw"));
            fs::create_hard_link(work_file("out.crw"), work_file("kept.crw"));

            const process_result result = tool({"frame.raw"}, on_cpus(path, traced(f.injection)));

            EXPECT_EQ(result.output, std::string("processing frame.raw") + f.message);
            EXPECT_EQ(result.exit_status, 4) << result.errors;
            EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
            EXPECT_EQ(read_file(work_file("kept.crw")), earlier_output);
            EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        }
    }
}

TEST_F(Raw12to10, FullDiskKeepsEarlierOutput)
{
    if (!test_support::can_make_mount_namespace(work_)) {
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
    const fs::path frame = root_ / "frame.raw";
    write_file(frame, random_bytes(small_frame.input_file_size(), 9));
    // The preallocation finds the disk full before any data is written; on a
    // file system without it, a write does.
    const std::vector<std::string> ways[] = {
        {},
        on_path("strace") ? traced({"-e", "inject=fallocate:error=EOPNOTSUPP"}) : std::vector<std::string>{},
    };
    for (const stream_path& path : every_path) {
        for (const std::vector<std::string>& way : ways) {
            SCOPED_TRACE(std::string(path.name) + (way.empty() ? ", preallocated" : ", not preallocated"));
            // A 2 MiB file system, far too small for the output, mounted over
            // the working directory for this run alone.
            std::vector<std::string> argv = on_cpus(
                path, {"unshare", "-rm", "sh", "-c",
                       "mount -t tmpfs -o size=2m tmpfs \"$1\" && cd \"$1\" && printf earlier > out.crw && shift 2 && "
                       "\"$@\"; status=$?; [ \"$(cat out.crw)\" = earlier ] || printf ' [earlier out.crw lost]'; "
                       "! ls -A | grep -q raw12to10 || printf ' [temporary file left]'; exit $status",
                       "sh", work_.string(), "run"});
            argv.insert(argv.end(), way.begin(), way.end());
            argv.insert(argv.end(), {tool_path(), frame.string()});

            const process_result result = test_support::run(argv, work_);

            EXPECT_EQ(result.output, "processing " + frame.string() + "\nwrite error\n");
            EXPECT_EQ(result.exit_status, 4) << result.errors;
        }
    }
}

TEST_F(Raw12to10, DevicesAreWrittenDirectly)
{
    struct device {
        const char* path;
        std::string output;
        int exit_status;
    };
    const device devices[] = {
        {"/dev/null", "processing frame.raw", 0},
        {"/dev/full", "processing frame.raw\nwrite error\n", 4},
    };
    write_file(work_file("frame.raw"), random_bytes(small_frame.input_file_size(), 8));
    for (const device& d : devices) {
        SCOPED_TRACE(d.path);
        fs::remove(work_file("out.crw"));
        fs::create_symlink(d.path, work_file("out.crw"));
        const process_result result = tool({"frame.raw"});
        EXPECT_EQ(result.output, d.output);
        EXPECT_EQ(result.exit_status, d.exit_status);
        EXPECT_EQ(fs::read_symlink(work_file("out.crw")), d.path);
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
    }
}

// The frame replaces the file out.crw is, or links to, with its access
// rights; links to the earlier file keep the earlier frame.
TEST_F(Raw12to10, ReplacesTheFileOutCrwNames)
{
    const fs::path elsewhere = root_ / "frames";
    fs::create_directory(elsewhere);
    const bytes frame = random_bytes(small_frame.input_file_size(), 14);
    write_file(work_file("frame.raw"), frame);
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "out.crw links elsewhere" : "out.crw itself");
        fs::remove(work_file("out.crw"));
        const fs::path target = linked ? elsewhere / "final.crw" : work_file("out.crw");
        write_file(target, earlier_output);
        fs::permissions(target, fs::perms(0604));
        fs::remove(elsewhere / "kept.crw");
        fs::create_hard_link(target, elsewhere / "kept.crw");
        if (linked) {
            fs::create_symlink(target, work_file("out.crw"));
        }

        const process_result result = tool({"frame.raw"});

        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(fs::is_symlink(work_file("out.crw")), linked);
        EXPECT_TRUE(read_file(target) == layout_model::convert(frame));
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0604));
        EXPECT_EQ(read_file(elsewhere / "kept.crw"), earlier_output);
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        EXPECT_EQ(leftovers(elsewhere), std::vector<std::string>{});
    }
}

TEST_F(Raw12to10, ConcurrentRunsLeaveOneWholeFrame)
{
    const bytes first = random_bytes(large_frame.input_file_size(), 15);
    const bytes second = random_bytes(large_frame.input_file_size(), 16);
    write_file(work_file("first.raw"), first);
    write_file(work_file("second.raw"), second);
    const bytes first_converted = layout_model::convert(first);
    const bytes second_converted = layout_model::convert(second);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto one = test_support::start({tool_path(), "first.raw"}, work_);
        const auto other = test_support::start({tool_path(), "second.raw"}, work_);
        EXPECT_EQ(test_support::finish(one).exit_status, 0);
        EXPECT_EQ(test_support::finish(other).exit_status, 0);
        const bytes output = read_file(work_file("out.crw"));
        EXPECT_TRUE(output == first_converted || output == second_converted) << "a mixed or partial frame";
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
    }
}

// The pid of `program` that `tracer` runs, once `writing()` shows it writing
// its frame; 0 if it never gets there. strace forks short-lived children of
// its own to probe the kernel, so the child must be the tool.
pid_t tool_writing_frame(pid_t tracer, const fs::path& program, const std::function<bool()>& writing)
{
    pid_t child = 0;
    const bool found = test_support::wait_for(
        [&] {
            child = test_support::first_child(tracer);
            std::error_code error;
            return child > 0 && fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program &&
                   writing();
        },
        std::chrono::seconds(10));
    return found ? child : 0;
}

TEST_F(Raw12to10, SignalsMidRunKeepEarlierOutputAndEndTheRun)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot slow a run down";
    }
    struct interruption {
        int signal;
        bool ignored;  // by the caller, as nohup does
    };
    const interruption interruptions[] = {
        {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGPIPE, false}, {SIGQUIT, false}, {SIGHUP, true},
    };
    const bytes frame = random_bytes(large_frame.input_file_size(), 17);
    write_file(work_file("frame.raw"), frame);
    for (const stream_path& path : every_path) {
        for (const interruption& i : interruptions) {
            SCOPED_TRACE(std::string(path.name) + ", " + strsignal(i.signal) + (i.ignored ? ", ignored" : ""));
            write_file(work_file("out.crw"), earlier_output);
            // Each read of the frame held up, so that the run is caught halfway.
            const std::string ignore = i.ignored ? "trap '' " + std::to_string(i.signal) + "; " : "";
            const std::vector<std::string> slowed = on_cpus(
                path, traced({"-P", "frame.raw", "-e", "inject=pread64:delay_exit=50000", tool_path(), "frame.raw"}));
            std::vector<std::string> argv{"sh", "-c", ignore + "exec \"$@\"", "sh"};
            argv.insert(argv.end(), slowed.begin(), slowed.end());
            const auto started = test_support::start(argv, work_);
            // Writing, once its temporary file is there.
            const pid_t tool_pid = tool_writing_frame(started.pid, fs::canonical(tool_path()),
                                                      [this] { return !leftovers(work_).empty(); });
            ASSERT_GT(tool_pid, 0);
            ::kill(tool_pid, i.signal);
            const process_result result = test_support::finish(started);

            if (i.ignored) {
                EXPECT_EQ(result.exit_status, 0);
                EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(frame));
            } else {
                EXPECT_EQ(result.killed_by, i.signal) << "exit status " << result.exit_status;
                EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
            }
            EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        }
    }
}

// The signal goes to the thread whose write passes the limit, whichever
// thread of the stream that is.
TEST_F(Raw12to10, FileSizeLimitKeepsEarlierOutput)
{
    write_file(work_file("frame.raw"), random_bytes(small_frame.input_file_size(), 18));
    for (const stream_path& path : every_path) {
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(path.name) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ"));
            write_file(work_file("out.crw"), earlier_output);
            const process_result result = test_support::run(
                on_cpus(path, {"sh", "-c",
                               std::string(ignored ? "trap '' XFSZ; " : "") + "ulimit -f 2048 && exec \"$0\" frame.raw",
                               tool_path()}),
                work_);
            if (ignored) {
                // The write that passes the limit fails instead.
                EXPECT_EQ(result.output, "processing frame.raw\nwrite error\n");
                EXPECT_EQ(result.exit_status, 4);
            } else {
                EXPECT_EQ(result.killed_by, SIGXFSZ) << "exit status " << result.exit_status;
            }
            EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
            EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        }
    }
}

TEST_F(Raw12to10, NoDescriptorForTheTemporaryFileKeepsEarlierOutput)
{
    write_file(work_file("frame.raw"), random_bytes(small_frame.input_file_size(), 20));
    write_file(work_file("out.crw"), earlier_output);
    // Room for the standard descriptors, the input and out.crw alone.
    const process_result result =
        test_support::run({"sh", "-c", "ulimit -n 5 && exec \"$0\" frame.raw", tool_path()}, work_);
    EXPECT_EQ(result.output, "processing frame.raw\nwrite error\n");
    EXPECT_EQ(result.exit_status, 4) << result.errors;
    EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
}

// A run whose out.crw is replaced by another run's frame after it opened it
// replaces that frame in turn, and leaves the file it opened alone.
TEST_F(Raw12to10, RunOvertakenByAnotherLeavesTheFileItOpenedAlone)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot hold a run up";
    }
    const bytes slow_frame = random_bytes(large_frame.input_file_size(), 21);
    write_file(work_file("slow.raw"), slow_frame);
    write_file(work_file("fast.raw"), random_bytes(small_frame.input_file_size(), 22));
    write_file(work_file("out.crw"), earlier_output);
    fs::create_hard_link(work_file("out.crw"), work_file("kept.crw"));

    // Held up after its "processing" message, before it chooses where to write.
    const auto slow =
        test_support::start(traced({"-e", "inject=write:delay_exit=1000000:when=1", tool_path(), "slow.raw"}), work_);
    struct stat message {};
    test_support::wait_for([&] { return ::fstat(slow.out_fd, &message) == 0 && message.st_size > 0; },
                           std::chrono::seconds(5));
    EXPECT_EQ(tool({"fast.raw"}).exit_status, 0);
    const process_result result = test_support::finish(slow);

    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(slow_frame));
    EXPECT_EQ(read_file(work_file("kept.crw")), earlier_output);
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
}

// Another user's writable out.crw in a sticky directory may be written but
// not replaced: the finished frame is copied into it.
TEST_F(Raw12to10, CopiesIntoAFileItMayNotReplace)
{
    if (::geteuid() != 0 || !on_path("setpriv")) {
        GTEST_SKIP() << "needs root, to own a file the tool's user does not";
    }
    const bytes frame = random_bytes(small_frame.input_file_size(), 23);
    write_file(work_file("frame.raw"), frame);
    give_away(work_file("frame.raw"));
    write_file(work_file("out.crw"), earlier_output);
    fs::permissions(work_file("out.crw"), fs::perms(0666));
    fs::permissions(work_, fs::perms(01777));

    const process_result result = tool_unprivileged({"frame.raw"});

    fs::permissions(work_, fs::perms(0755));
    EXPECT_EQ(result.output, "processing frame.raw");
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(frame));
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
}

// In a directory the user may not write, out.crw is written in place and
// holds either the whole frame or nothing.
TEST_F(Raw12to10, WritesInPlaceWhereNoTemporaryFileCanBeMade)
{
    if (!can_run_unprivileged() || !on_path("strace")) {
        GTEST_SKIP() << "needs setpriv and strace";
    }
    struct fault {
        std::vector<std::string> injection;  // none: the run succeeds
        std::string output;
        int exit_status;
    };
    const fault faults[] = {
        {{}, "processing frame.raw", 0},
        {{"-P", "out.crw", "-e", "inject=write,pwrite64:error=EIO:when=2"}, "processing frame.raw\nwrite error\n", 4},
        {{"-P", "out.crw", "-e", "inject=fdatasync:error=EIO"}, "processing frame.raw\nwrite error\n", 4},
    };
    const bytes frame = random_bytes(small_frame.input_file_size(), 19);
    write_file(work_file("frame.raw"), frame);
    give_away(work_file("frame.raw"));
    for (const fault& f : faults) {
        SCOPED_TRACE(f.injection.empty() ? "no fault" : f.injection.back());
        fs::permissions(work_, fs::perms(0755));
        write_file(work_file("out.crw"), earlier_output);
        give_away(work_file("out.crw"));
        fs::permissions(work_, fs::perms(0555));

        const process_result result =
            tool_unprivileged({"frame.raw"}, f.injection.empty() ? std::vector<std::string>{} : traced(f.injection));

        fs::permissions(work_, fs::perms(0755));
        EXPECT_EQ(result.output, f.output);
        EXPECT_EQ(result.exit_status, f.exit_status) << result.errors;
        ASSERT_TRUE(fs::exists(work_file("out.crw")));
        EXPECT_TRUE(read_file(work_file("out.crw")) == (f.exit_status == 0 ? layout_model::convert(frame) : bytes{}));
    }
}

// A signal mid-run empties an out.crw written in place, and no thread
// writes to it after that: the emptying is held up to give one the time.
TEST_F(Raw12to10, SignalMidRunEmptiesAnOutputWrittenInPlace)
{
    if (!can_run_unprivileged() || !on_path("strace")) {
        GTEST_SKIP() << "needs setpriv and strace";
    }
    write_file(work_file("frame.raw"), random_bytes(large_frame.input_file_size(), 24));
    give_away(work_file("frame.raw"));
    const fs::path program = unprivileged_tool();
    for (const stream_path& path : every_path) {
        SCOPED_TRACE(path.name);
        fs::permissions(work_, fs::perms(0755));
        write_file(work_file("out.crw"), earlier_output);
        give_away(work_file("out.crw"));
        fs::permissions(work_, fs::perms(0555));

        // Every read held up, so that the run is caught halfway; the first
        // ftruncate empties out.crw before the frame, the second is the
        // signal's.
        const auto started = test_support::start(
            on_cpus(path, unprivileged({"frame.raw"}, traced({"-e", "inject=pread64:delay_exit=10000", "-e",
                                                               "inject=ftruncate:delay_exit=300000:when=2+"}))),
            work_);
        // Writing, once out.crw has grown past the earlier frame it emptied.
        const pid_t tool_pid = tool_writing_frame(started.pid, program, [this] {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(work_file("out.crw"), error);
            return !error && size > earlier_output.size();
        });
        ASSERT_GT(tool_pid, 0);
        ::kill(tool_pid, SIGTERM);
        const process_result result = test_support::finish(started);

        fs::permissions(work_, fs::perms(0755));
        EXPECT_EQ(result.killed_by, SIGTERM) << "exit status " << result.exit_status;
        const bytes left = read_file(work_file("out.crw"));
        EXPECT_TRUE(left.empty()) << left.size() << " bytes left in out.crw";
    }
}

}  // namespace
