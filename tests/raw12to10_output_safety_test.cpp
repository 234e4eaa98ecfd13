// What raw12to10 does to out.crw, and to every link to it, when a run fails,
// the disk fills, out.crw is a device or a link, permissions forbid a
// replacement, other runs race it or a signal stops it: an earlier frame is
// kept, or replaced whole.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel_settings.hpp"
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

// Up to `size` bytes from `fd`, as they come within `timeout`; a reader
// opened before any writer sees no data rather than an end until then.
bytes read_within(int fd, std::size_t size, std::chrono::milliseconds timeout)
{
    bytes got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd state{fd, POLLIN, 0};
        if (::poll(&state, 1, 10) != 1) {
            continue;
        }
        std::uint8_t chunk[64];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - got.size()));
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return got;
}

// A pipe never holds a run up: a reader that leaves ends it by SIGPIPE, as
// for `raw12to10 frame.raw | head -c 64`, and a FIFO nobody reads fails it
// at once.
TEST_F(Raw12to10, PipesAsOutCrwNeverHang)
{
    enum class reader { leaves, none };
    struct pipe_case {
        const char* name;
        bool through_stdout;  // out.crw links to /dev/stdout, a pipe, rather than being a FIFO
        reader read_by;
    };
    const pipe_case cases[] = {
        {"FIFO, reader leaves", false, reader::leaves},
        {"link to /dev/stdout, reader leaves", true, reader::leaves},
        {"FIFO, no reader", false, reader::none},
    };
    const bytes frame = random_bytes(small_frame.input_file_size(), 30);
    write_file(work_file("frame.raw"), frame);
    const bytes converted = layout_model::convert(frame);
    const std::string message = "processing frame.raw";
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work_file("out.crw"));
        int pipe_ends[2] = {-1, -1};
        std::vector<test_support::passed_descriptor> passed;
        if (c.through_stdout) {
            ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
            fs::create_symlink("/dev/stdout", work_file("out.crw"));
            passed.push_back({pipe_ends[1], 1});
        } else {
            ASSERT_EQ(::mkfifo(work_file("out.crw").c_str(), 0666), 0);
            if (c.read_by == reader::leaves) {
                // Open before the run starts, so that it always finds a reader.
                pipe_ends[0] = ::open(work_file("out.crw").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(pipe_ends[0], 0);
            }
        }

        const auto started = test_support::start({tool_path(), "frame.raw"}, work_, {}, passed);
        if (pipe_ends[1] >= 0) {
            ::close(pipe_ends[1]);
        }
        bytes read;
        if (pipe_ends[0] >= 0) {
            read = read_within(pipe_ends[0], 64, std::chrono::seconds(5));
            ::close(pipe_ends[0]);
        }
        const process_result result = test_support::finish_within(started, std::chrono::seconds(5));

        EXPECT_FALSE(result.timed_out) << "the run hung";
        if (c.read_by == reader::leaves) {
            bytes expected(converted.begin(), converted.begin() + 64);
            if (c.through_stdout) {
                // The message comes first on the same pipe.
                expected.assign(message.begin(), message.end());
                expected.insert(expected.end(), converted.begin(), converted.begin() + 64 - message.size());
            }
            EXPECT_EQ(read, expected);
            EXPECT_EQ(result.killed_by, SIGPIPE) << "exit status " << result.exit_status << ", " << result.output;
        } else {
            EXPECT_EQ(result.output, message + "\nwrite error\n");
            EXPECT_EQ(result.exit_status, 4) << result.errors;
        }
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
    }
}

// The frame replaces the file out.crw is, or links to, with its access
// rights, whatever the umask; links to the earlier file keep the earlier
// frame. A new out.crw gets what the umask leaves of 0666.
TEST_F(Raw12to10, ReplacesTheFileOutCrwNames)
{
    struct output_case {
        bool linked;
        int earlier_mode;  // -1: no earlier file
        const char* umask;
        fs::perms expected;
    };
    const output_case cases[] = {
        {false, 0604, "077", fs::perms(0604)}, {true, 0604, "077", fs::perms(0604)},
        {false, 0600, "022", fs::perms(0600)}, {false, 0640, "022", fs::perms(0640)},
        {true, 0640, "022", fs::perms(0640)},  {false, 0666, "077", fs::perms(0666)},
        {false, -1, "022", fs::perms(0644)},   {false, -1, "077", fs::perms(0600)},
    };
    const fs::path elsewhere = root_ / "frames";
    fs::create_directory(elsewhere);
    const bytes frame = random_bytes(small_frame.input_file_size(), 14);
    write_file(work_file("frame.raw"), frame);
    const bytes converted = layout_model::convert(frame);
    for (const output_case& c : cases) {
        SCOPED_TRACE(std::string(c.linked ? "out.crw links elsewhere" : "out.crw itself") + ", mode " +
                     (c.earlier_mode < 0 ? "none" : std::to_string(c.earlier_mode)) + ", umask " + c.umask);
        fs::remove(work_file("out.crw"));
        fs::remove(elsewhere / "final.crw");
        fs::remove(elsewhere / "kept.crw");
        const fs::path target = c.linked ? elsewhere / "final.crw" : work_file("out.crw");
        if (c.earlier_mode >= 0) {
            write_file(target, earlier_output);
            fs::permissions(target, fs::perms(c.earlier_mode));
            fs::create_hard_link(target, elsewhere / "kept.crw");
        }
        if (c.linked) {
            fs::create_symlink(target, work_file("out.crw"));
        }

        const process_result result = test_support::run(
            {"sh", "-c", std::string("umask ") + c.umask + " && exec \"$0\" frame.raw", tool_path()}, work_);

        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(fs::is_symlink(work_file("out.crw")), c.linked);
        EXPECT_TRUE(read_file(target) == converted);
        EXPECT_EQ(fs::status(target).permissions(), c.expected);
        if (c.earlier_mode >= 0) {
            EXPECT_EQ(read_file(elsewhere / "kept.crw"), earlier_output);
        }
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        EXPECT_EQ(test_support::names_starting_with(elsewhere, ".final.crw."), std::vector<std::string>{});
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
        {SIGINT, false},  {SIGTERM, false}, {SIGHUP, false}, {SIGPIPE, false},
        {SIGQUIT, false}, {SIGHUP, true},   {SIGKILL, false},
    };
    const bytes frame = random_bytes(large_frame.input_file_size(), 17);
    write_file(work_file("frame.raw"), frame);
    const bytes converted = layout_model::convert(frame);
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
                EXPECT_TRUE(read_file(work_file("out.crw")) == converted);
            } else {
                EXPECT_EQ(result.killed_by, i.signal) << "exit status " << result.exit_status;
                EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
            }
            // Nothing can clean up after SIGKILL: its temporary file may stay.
            EXPECT_LE(leftovers(work_).size(), i.signal == SIGKILL ? 1U : 0U);
            for (const std::string& name : leftovers(work_)) {
                fs::remove(work_ / name);
            }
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

// The link at out.crw is followed once, when the run opens it: whatever it
// is changed to after that, the file opened is the one replaced.
TEST_F(Raw12to10, LinkChangedMidRunReplacesTheFileOpened)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot hold a run up";
    }
    struct change {
        const char* name;
        bool to_file;  // out.crw becomes a file of its own, rather than a link to victim.crw
    };
    const change changes[] = {{"link re-pointed to victim.crw", false}, {"link replaced by a file", true}};
    const bytes frame = random_bytes(small_frame.input_file_size(), 32);
    write_file(work_file("frame.raw"), frame);
    const bytes converted = layout_model::convert(frame);
    const bytes victim{'v', 'i', 'c', 't', 'i', 'm'};
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        write_file(work_file("target.crw"), earlier_output);
        write_file(work_file("victim.crw"), victim);
        fs::remove(work_file("out.crw"));
        fs::create_symlink("target.crw", work_file("out.crw"));

        // Each reading thread's first read held up: by then out.crw is open
        // and the temporary file beside target.crw made.
        const auto started = test_support::start(
            traced({"-P", "frame.raw", "-e", "inject=pread64:delay_enter=2000000:when=1", tool_path(), "frame.raw"}),
            work_);
        const auto temporary_made = [this] { return !test_support::names_starting_with(work_, ".target.crw.").empty(); };
        EXPECT_TRUE(test_support::wait_for(temporary_made, std::chrono::seconds(10)));
        // As `ln -sfn` does, or a file put in its place, at one stroke.
        if (c.to_file) {
            write_file(work_file("new.crw"), victim);
        } else {
            fs::create_symlink("victim.crw", work_file("new.crw"));
        }
        fs::rename(work_file("new.crw"), work_file("out.crw"));
        EXPECT_TRUE(temporary_made()) << "the run had finished before out.crw changed";
        const process_result result = test_support::finish_within(started, std::chrono::seconds(20));

        EXPECT_EQ(result.output, "processing frame.raw");
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_TRUE(read_file(work_file("target.crw")) == converted);
        EXPECT_EQ(read_file(work_file("victim.crw")), victim);
        EXPECT_EQ(fs::is_symlink(work_file("out.crw")), !c.to_file);
        EXPECT_EQ(read_file(work_file("out.crw")), victim);
        EXPECT_EQ(test_support::names_starting_with(work_, ".target.crw."), std::vector<std::string>{});
        EXPECT_EQ(test_support::names_starting_with(work_, ".victim.crw."), std::vector<std::string>{});
    }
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

// The copy's room is reserved before it begins: where the disk holds the
// temporary file but not a second copy, out.crw keeps the earlier frame.
TEST_F(Raw12to10, CopyWithoutRoomKeepsEarlierOutput)
{
    if (::geteuid() != 0 || !on_path("setpriv") || !on_path("unshare") ||
        test_support::run({"unshare", "-m", "true"}, work_).exit_status != 0) {
        GTEST_SKIP() << "needs root, setpriv and a mount namespace of its own";
    }
    struct room {
        const char* size;  // of the file system; a frame takes 12.3 MiB
        const char* outcome;
        int exit_status;
    };
    const room rooms[] = {
        {"40m", " [new frame]", 0},
        {"20m", "\nwrite error\n [earlier]", 4},
    };
    const fs::path frame = root_ / "frame.raw";
    const bytes input = random_bytes(small_frame.input_file_size(), 34);
    write_file(frame, input);
    give_away(frame);
    write_file(root_ / "expected.crw", layout_model::convert(input));
    for (const room& r : rooms) {
        SCOPED_TRACE(r.size);
        // A sticky file system, mounted over the working directory for this
        // run alone, where root's out.crw may be written but not replaced.
        std::vector<std::string> argv{
            "unshare", "-m", "sh", "-c",
            "mount -t tmpfs -o size=\"$1\",mode=1777 tmpfs \"$2\" && cd \"$2\" && printf earlier > out.crw && "
            "chmod 666 out.crw && expected=$3 && shift 3 && \"$@\"; status=$?; "
            "if cmp -s out.crw \"$expected\"; then printf ' [new frame]'; "
            "elif [ \"$(cat out.crw)\" = earlier ]; then printf ' [earlier]'; else printf ' [neither]'; fi; "
            "! ls -A | grep -q '^[.]out[.]crw[.]' || printf ' [temporary file left]'; exit $status",
            "sh", r.size, work_.string(), (root_ / "expected.crw").string()};
        const std::vector<std::string> run = unprivileged({frame.string()}, {});
        argv.insert(argv.end(), run.begin(), run.end());

        const process_result result = test_support::run(argv, work_);

        EXPECT_EQ(result.output, "processing " + frame.string() + r.outcome);
        EXPECT_EQ(result.exit_status, r.exit_status) << result.errors;
    }
}

// A stop signal at any moment of a run that copies into out.crw leaves it
// the earlier frame or the whole new one: a copy once begun is finished.
TEST_F(Raw12to10, SignalsDuringACopyLeaveOneWholeFrame)
{
    if (::geteuid() != 0 || !on_path("setpriv") || !on_path("strace")) {
        GTEST_SKIP() << "needs root, setpriv and strace";
    }
    enum class stage { writing, reserved, copying };
    struct moment {
        const char* name;
        stage after;
        int delay_ms;
    };
    const moment moments[] = {
        {"writing the frame", stage::writing, 0},   {"writing the frame + 20 ms", stage::writing, 20},
        {"writing the frame + 60 ms", stage::writing, 60}, {"room reserved", stage::reserved, 0},
        {"copy begun", stage::copying, 0},           {"copy begun + 100 ms", stage::copying, 100},
    };
    const bytes frame = random_bytes(small_frame.input_file_size(), 35);
    write_file(work_file("frame.raw"), frame);
    give_away(work_file("frame.raw"));
    const bytes converted = layout_model::convert(frame);
    const fs::path program = unprivileged_tool();
    const std::string out = work_file("out.crw").string();
    const auto reached = [&](stage s) {
        struct stat status {};
        switch (s) {
        case stage::writing:
            return !leftovers(work_).empty();
        case stage::reserved:
            return ::stat(out.c_str(), &status) == 0 &&
                   static_cast<std::uint64_t>(status.st_blocks) * 512 >= converted.size();
        case stage::copying: {
            // The copy writes from the start, over the earlier frame.
            bytes start(earlier_output.size());
            std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(start.data()),
                                                      static_cast<std::streamsize>(start.size()));
            return start != earlier_output;
        }
        }
        return false;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const moment& m : moments) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", " + m.name);
            fs::permissions(work_, fs::perms(0755));
            write_file(work_file("out.crw"), earlier_output);
            fs::permissions(work_file("out.crw"), fs::perms(0666));
            fs::permissions(work_, fs::perms(01777));

            // Each write of the copy held up, so that it is caught halfway.
            const auto started = test_support::start(
                unprivileged({"frame.raw"}, traced({"-P", out, "-e", "inject=pwrite64:delay_exit=1000"})), work_);
            const pid_t tool_pid = tool_writing_frame(started.pid, program, [&] { return reached(m.after); });
            std::this_thread::sleep_for(std::chrono::milliseconds(m.delay_ms));
            const bool copying = reached(stage::copying);
            test_support::signal_process(tool_pid, signal);
            const process_result result = test_support::finish_within(started, std::chrono::seconds(20));

            fs::permissions(work_, fs::perms(0755));
            EXPECT_GT(tool_pid, 0) << "the run never got there";
            EXPECT_FALSE(result.timed_out);
            EXPECT_TRUE(result.killed_by == signal || result.exit_status == 0)
                << "exit status " << result.exit_status << ", killed by " << result.killed_by;
            const bytes left = read_file(work_file("out.crw"));
            if (copying) {
                EXPECT_TRUE(left == converted) << left.size() << " bytes in out.crw, not the new frame";
            } else {
                EXPECT_TRUE(left == earlier_output || left == converted)
                    << left.size() << " bytes in out.crw, neither frame";
            }
            EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        }
    }
}

// In a directory another user may write, what that user put at out.crw is
// refused by the kernel's protections at the open, which raw12to10 leaves
// to the kernel: nothing is written anywhere.
TEST_F(Raw12to10, KernelProtectionsRefuseWhatAnotherUserPlanted)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to change the kernel's protections";
    }
    enum class planted { link_to_roots_file, fifo, regular_file };
    struct protection {
        const char* setting;
        planted what;
    };
    const protection protections[] = {
        {"fs/protected_symlinks", planted::link_to_roots_file},
        {"fs/protected_fifos", planted::fifo},
        {"fs/protected_regular", planted::regular_file},
    };
    write_file(work_file("frame.raw"), random_bytes(small_frame.input_file_size(), 36));
    const fs::path roots_file = root_ / "roots.crw";
    for (const protection& p : protections) {
        SCOPED_TRACE(p.setting);
        fs::permissions(work_, fs::perms(0755));
        fs::remove(work_file("out.crw"));
        write_file(roots_file, earlier_output);
        switch (p.what) {
        case planted::link_to_roots_file:
            fs::create_symlink(roots_file, work_file("out.crw"));
            break;
        case planted::fifo:
            ASSERT_EQ(::mkfifo(work_file("out.crw").c_str(), 0666), 0);
            break;
        case planted::regular_file:
            write_file(work_file("out.crw"), earlier_output);
            fs::permissions(work_file("out.crw"), fs::perms(0666));
            break;
        }
        give_away(work_file("out.crw"));
        // Like /tmp: root's, sticky, and anyone's to write.
        fs::permissions(work_, fs::perms(01777));

        process_result result;
        {
            // On only for the run: other tests on the machine may need it off.
            const test_support::kernel_settings on{{p.setting, "1"}};
            if (!on.in_effect()) {
                GTEST_SKIP() << "cannot change " << p.setting;
            }
            result = tool({"frame.raw"});
        }

        fs::permissions(work_, fs::perms(0755));
        EXPECT_EQ(result.output, "error 1");
        EXPECT_EQ(result.exit_status, 1) << result.errors;
        EXPECT_EQ(read_file(roots_file), earlier_output);
        if (p.what == planted::regular_file) {
            EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
        }
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        EXPECT_EQ(test_support::names_starting_with(root_, ".roots.crw."), std::vector<std::string>{});
    }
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

// Written in place or copied into, a file would change under its other
// names too: such a file is refused, and every name keeps the earlier frame.
TEST_F(Raw12to10, NeverWritesIntoAFileWithOtherLinks)
{
    if (::geteuid() != 0 || !on_path("setpriv")) {
        GTEST_SKIP() << "needs root, to set up files the tool's user may write but not replace";
    }
    struct setup {
        const char* name;
        fs::perms directory_mode;
        bool given_away;     // out.crw belongs to the tool's user, rather than to root
        bool linked_mid_run;  // the other link is made once the run has opened out.crw
    };
    const setup setups[] = {
        {"in place: a directory the user may not write", fs::perms(0555), true, false},
        {"copied into: another user's file in a sticky directory", fs::perms(01777), false, false},
        {"copied into, linked mid-run", fs::perms(01777), false, true},
    };
    const fs::path elsewhere = root_ / "links";
    fs::create_directory(elsewhere);
    write_file(work_file("frame.raw"), random_bytes(small_frame.input_file_size(), 33));
    give_away(work_file("frame.raw"));
    for (const setup& s : setups) {
        SCOPED_TRACE(s.name);
        fs::permissions(work_, fs::perms(0755));
        fs::remove(work_file("out.crw"));
        fs::remove(elsewhere / "kept.crw");
        write_file(work_file("out.crw"), earlier_output);
        fs::permissions(work_file("out.crw"), fs::perms(0666));
        if (s.given_away) {
            give_away(work_file("out.crw"));
        }
        if (!s.linked_mid_run) {
            fs::create_hard_link(work_file("out.crw"), elsewhere / "kept.crw");
        }
        fs::permissions(work_, s.directory_mode);

        process_result result;
        if (s.linked_mid_run) {
            if (!on_path("strace")) {
                GTEST_SKIP() << "strace not found: cannot hold a run up";
            }
            // Each reading thread's first read held up, once out.crw is open.
            const auto started = test_support::start(
                unprivileged({"frame.raw"}, traced({"-P", work_file("frame.raw").string(), "-e",
                                                    "inject=pread64:delay_enter=1000000:when=1"})),
                work_);
            EXPECT_TRUE(test_support::wait_for([this] { return !leftovers(work_).empty(); }, std::chrono::seconds(10)));
            fs::create_hard_link(work_file("out.crw"), elsewhere / "kept.crw");
            result = test_support::finish_within(started, std::chrono::seconds(20));
        } else {
            result = tool_unprivileged({"frame.raw"});
        }

        fs::permissions(work_, fs::perms(0755));
        EXPECT_EQ(result.output, "processing frame.raw\nwrite error\n");
        EXPECT_EQ(result.exit_status, 4) << result.errors;
        EXPECT_EQ(read_file(work_file("out.crw")), earlier_output);
        EXPECT_EQ(read_file(elsewhere / "kept.crw"), earlier_output);
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
    }
}

// The names in `directory`.
std::set<std::string> names_in(const fs::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// out.crw may lead to a file that no name reaches, such as /proc/self/fd/7
// for a deleted file the run inherited: the frame goes into that file, and
// the name the kernel shows for it (".../held.crw (deleted)") never becomes
// a file, nor is a file that has that name written.
TEST_F(Raw12to10, WritesIntoAFileNoNameReaches)
{
    enum class held_kind { unlinked, unlinked_name_taken, unlinked_other_name_left, never_named, in_memory };
    struct held_case {
        const char* name;
        held_kind kind;
    };
    const held_case cases[] = {
        {"an unlinked file", held_kind::unlinked},
        {"an unlinked file whose shown name is taken", held_kind::unlinked_name_taken},
        {"an unlinked name of a file with another name", held_kind::unlinked_other_name_left},
        {"an O_TMPFILE file", held_kind::never_named},
        {"a memfd", held_kind::in_memory},
    };
    const fs::path held_directory = root_ / "held";
    fs::create_directory(held_directory);
    const bytes frame = random_bytes(small_frame.input_file_size(), 31);
    write_file(work_file("frame.raw"), frame);
    const bytes converted = layout_model::convert(frame);
    fs::create_symlink("/proc/self/fd/7", work_file("out.crw"));
    const fs::path decoy = held_directory / "held.crw (deleted)";
    const fs::path other_name = root_ / "other.crw";
    for (const held_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(decoy);
        fs::remove(other_name);
        int held = -1;
        switch (c.kind) {
        case held_kind::unlinked:
        case held_kind::unlinked_name_taken:
        case held_kind::unlinked_other_name_left:
            held = ::open((held_directory / "held.crw").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (c.kind == held_kind::unlinked_other_name_left) {
                fs::create_hard_link(held_directory / "held.crw", other_name);
            }
            ::unlink((held_directory / "held.crw").c_str());
            if (c.kind == held_kind::unlinked_name_taken) {
                write_file(decoy, earlier_output);
            }
            break;
        case held_kind::never_named:
            held = ::open(held_directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
            break;
        case held_kind::in_memory:
            held = ::memfd_create("held.crw", MFD_CLOEXEC);
            break;
        }
        ASSERT_GE(held, 0) << std::strerror(errno);
        ASSERT_EQ(::pwrite(held, earlier_output.data(), earlier_output.size(), 0),
                  static_cast<ssize_t>(earlier_output.size()));
        // Where the kernel's name for the file points.
        const fs::path shown_directory = fs::read_symlink("/proc/self/fd/" + std::to_string(held)).parent_path();
        const std::set<std::string> before = names_in(shown_directory);

        const process_result result = test_support::finish_within(
            test_support::start({tool_path(), "frame.raw"}, work_, {}, {{held, 7}}), std::chrono::seconds(20));

        // A name left elsewhere would change with a file written in place.
        const bool refused = c.kind == held_kind::unlinked_other_name_left;
        EXPECT_EQ(result.output, refused ? "processing frame.raw\nwrite error\n" : "processing frame.raw");
        EXPECT_EQ(result.exit_status, refused ? 4 : 0) << result.errors;
        EXPECT_EQ(names_in(shown_directory), before);
        EXPECT_EQ(names_in(work_), (std::set<std::string>{"frame.raw", "out.crw"}));
        EXPECT_TRUE(fs::is_symlink(work_file("out.crw")));
        if (c.kind == held_kind::unlinked_name_taken) {
            EXPECT_EQ(read_file(decoy), earlier_output);
        }
        if (refused) {
            EXPECT_EQ(read_file(other_name), earlier_output);
        }
        struct stat status {};
        ASSERT_EQ(::fstat(held, &status), 0);
        bytes written(static_cast<std::size_t>(status.st_size));
        EXPECT_EQ(::pread(held, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
        EXPECT_TRUE(written == (refused ? earlier_output : converted)) << written.size() << " bytes in the held file";
        ::close(held);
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
