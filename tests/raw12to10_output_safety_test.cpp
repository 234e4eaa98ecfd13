// What raw12to10 does to out.crw, and to every link to it, when a run fails,
// the disk fills, out.crw is a device or a link, permissions forbid a
// replacement, other runs race it or a signal stops it: an earlier frame is
// kept, or replaced whole.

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
            {{"-e", "inject=renameat:error=EIO"}, "\nwrite error\n"},  // the only rename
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
    // A write finds the disk full, whether the output's room was reserved
    // first or, on a file system without reservations, not.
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
                       "! ls -A | grep -q '^[.]out[.]crw[.]' || printf ' [temporary file left]'; exit $status",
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
