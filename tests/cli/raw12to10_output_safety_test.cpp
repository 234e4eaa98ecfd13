// What raw12to10 does to out.crw, and to every link to it, when a run fails,
// the disk fills, out.crw is a device or a link, permissions forbid a
// replacement, other runs race it or a signal stops it: an earlier frame is
// kept, or replaced whole.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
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
#include <iterator>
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

// Up to `size` bytes from `fd`, as they come within `timeout`, or until the
// writer that sent some has gone; a reader opened before any writer sees no
// data rather than an end until then.
bytes read_within(int fd, std::size_t size, std::chrono::milliseconds timeout)
{
    bytes got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd state{fd, POLLIN, 0};
        if (::poll(&state, 1, 10) != 1) {
            continue;
        }
        std::uint8_t chunk[64 * 1024];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - got.size()));
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
        } else if (n == 0 && !got.empty()) {
            break;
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

// A run whose out.crw another run renames over between its look at the name
// and its opening of it looks again, rather than failing as if out.crw
// could not be opened.
TEST_F(Raw12to10, ARunOvertakenAtItsFirstOpeningLooksAgain)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot hold the run at its opening";
    }
    const bytes input = random_bytes(large_frame.input_file_size(), 17);
    write_file(work_file("frame.raw"), input);
    write_file(work_file("out.crw"), earlier_output);
    write_file(work_file("renamed.crw"), {'o', 't', 'h', 'e', 'r'});
    // The run's first look at out.crw is traced; its first opening of it is
    // held for three seconds.
    const fs::path log = work_file("trace");
    std::vector<std::string> held = traced({"-P", "out.crw", "-e", "trace=newfstatat,openat", "-e",
                                            "inject=openat:delay_enter=3000000:when=1"},
                                           log.string());
    held.insert(held.end(), {tool_path(), "frame.raw"});
    const auto run = test_support::start(held, work_);
    const bool looked = test_support::wait_for(
        [&] {
            std::ifstream trace(log);
            const std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
            return text.find("\"out.crw\"") != std::string::npos;
        },
        std::chrono::seconds(20));
    // As another run's rename of its whole frame over the name.
    fs::rename(work_file("renamed.crw"), work_file("out.crw"));
    const process_result result = test_support::finish(run);

    ASSERT_TRUE(looked) << "the run never looked at out.crw";
    EXPECT_EQ(result.output, "processing frame.raw");
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_TRUE(read_file(work_file("out.crw")) == layout_model::convert(input));
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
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

// A mode as chmod shows it, for messages.
std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// The file a name ends at, unfollowed.
struct stat status_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Whether anything written waits to be read at `fd`, opened O_NONBLOCK.
bool anything_waiting(int fd)
{
    std::uint8_t byte = 0;
    return ::read(fd, &byte, 1) > 0;
}

// A replaced out.crw is a file of root's that anyone may run: it never keeps
// a setuid, setgid or sticky bit, and a program with another hard link is
// left as it was, its name replaced by a new file.
TEST_F(Raw12to10, ReplacedOutputNeverKeepsSetuidSetgidOrStickyBits)
{
    enum class reached { itself, by_link, by_hard_link };
    struct program_case {
        const char* name;
        reached how;
        bool attackers_directory;  // out.crw in a directory of nobody's, rather than root's
    };
    const program_case cases[] = {
        {"out.crw itself", reached::itself, false},
        {"a link to it", reached::by_link, false},
        {"a hard link of it", reached::by_hard_link, false},
        {"a hard link of it in another user's directory", reached::by_hard_link, true},
    };
    const bytes frame = random_bytes(small_frame.input_file_size(), 41);
    const fs::path frame_path = root_ / "frame.raw";
    write_file(frame_path, frame);
    const bytes converted = layout_model::convert(frame);
    const bytes program_code{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
    const fs::path bin = root_ / "bin";
    fs::create_directory(bin);
    const fs::path attackers = root_ / "attacker";
    fs::create_directory(attackers);
    give_away(attackers);
    for (const program_case& c : cases) {
        for (const fs::perms mode : {fs::perms(04755), fs::perms(06755), fs::perms(02755), fs::perms(01755)}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + octal(static_cast<mode_t>(mode)));
            const fs::path directory = c.attackers_directory ? attackers : work_;
            const fs::path out = directory / "out.crw";
            const fs::path program = c.how == reached::itself ? out : bin / "program";
            fs::remove(out);
            fs::remove(bin / "program");
            write_file(program, program_code);
            fs::permissions(program, mode);
            if (c.how == reached::by_link) {
                fs::create_symlink(program, out);
            } else if (c.how == reached::by_hard_link) {
                fs::create_hard_link(program, out);
            }
            const struct stat program_before = status_of(program);

            const process_result result = test_support::run({tool_path(), frame_path.string()}, directory);

            EXPECT_EQ(result.output, "processing " + frame_path.string());
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            const fs::path written = c.how == reached::by_link ? program : out;
            EXPECT_TRUE(read_file(written) == converted);
            const mode_t written_mode = status_of(written).st_mode & 07777;
            EXPECT_EQ(written_mode & ~mode_t{0755}, 0U) << octal(written_mode);
            EXPECT_EQ(fs::is_symlink(out), c.how == reached::by_link);
            if (c.how == reached::by_hard_link) {
                const struct stat program_after = status_of(program);
                EXPECT_EQ(read_file(program), program_code);
                EXPECT_EQ(program_after.st_mode, program_before.st_mode);
                EXPECT_EQ(program_after.st_ino, program_before.st_ino);
                EXPECT_EQ(program_after.st_nlink, 1U) << "out.crw still names the program";
            }
            EXPECT_EQ(leftovers(directory), std::vector<std::string>{});
        }
    }
}

// The kinds of directory where another user, nobody, can put something at
// out.crw for root to meet.
struct directory_kind {
    const char* name;
    fs::perms mode;
    uid_t owner;
    gid_t group;
};
constexpr uid_t attacker = test_support::unprivileged_id;
const directory_kind shared_directories[] = {
    {"root's sticky 1777", fs::perms(01777), 0, 0},
    {"root's 0777", fs::perms(0777), 0, 0},
    {"root's 2775 of nobody's group", fs::perms(02775), 0, attacker},
    {"nobody's own 0755", fs::perms(0755), attacker, attacker},
    {"nobody's own 0777", fs::perms(0777), attacker, attacker},
};

// `path` made anew as a directory of `kind`.
void make_directory(const fs::path& path, const directory_kind& kind)
{
    fs::remove_all(path);
    fs::create_directory(path);
    EXPECT_EQ(::chown(path.c_str(), kind.owner, kind.group), 0) << path;
    // After the chown, which may clear a setgid bit.
    fs::permissions(path, kind.mode);
}

// The kernel's protections of links and FIFOs in sticky directories, each
// off and on.
struct protections {
    const char* symlinks;
    const char* fifos;
};
const protections every_protection[] = {{"0", "0"}, {"1", "0"}, {"0", "1"}, {"1", "1"}};

std::string describe(const protections& p)
{
    return std::string("protected_symlinks ") + p.symlinks + ", protected_fifos " + p.fifos;
}

// A pseudo-terminal: what is written to its device comes out of master(),
// which never blocks.
class terminal {
public:
    terminal() : master_(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        char name[64];
        struct stat status {};
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
            ::ptsname_r(master_, name, sizeof name) == 0 && ::stat(name, &status) == 0) {
            name_ = name;
            device_ = status.st_rdev;
        }
    }
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;
    ~terminal()
    {
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    bool ready() const { return !name_.empty(); }
    int master() const { return master_; }
    dev_t device() const { return device_; }
    const std::string& name() const { return name_; }

private:
    int master_;
    std::string name_;
    dev_t device_ = 0;
};

// A link, FIFO or device that nobody put at out.crw is refused for root's
// run before any of them is opened, whatever the kernel's protections and in
// every directory nobody may write: nothing is made or written anywhere, not
// even when the run is refused for its input.
TEST_F(Raw12to10, KernelProtectionsAnyRefuseAnotherUsersLinkFifoOrDevice)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant another user's objects and switch the kernel's protections";
    }
    enum class planted { link_to_no_file, link_to_roots_file, fifo_never_read, fifo_without_reader, terminal };
    struct plant {
        const char* name;
        planted what;
    };
    const plant plants[] = {
        {"a link to no file", planted::link_to_no_file},
        {"a link to root's file", planted::link_to_roots_file},
        {"a FIFO whose reader never reads", planted::fifo_never_read},
        {"a FIFO without a reader", planted::fifo_without_reader},
        {"a terminal device", planted::terminal},
    };
    const fs::path frame = root_ / "frame.raw";
    const fs::path odd = root_ / "odd.raw";
    write_file(frame, random_bytes(small_frame.input_file_size(), 42));
    write_file(odd, bytes(100));
    struct input {
        const char* name;
        std::string path;
    };
    const input inputs[] = {{"a frame", frame.string()}, {"unknown size", odd.string()}, {"no input", "/nonexistent"}};
    // What the links lead to, in a directory of root's that nobody cannot write.
    const fs::path roots = root_ / "roots";
    fs::create_directory(roots);
    const fs::path roots_file = roots / "kept.crw";
    write_file(roots_file, earlier_output);
    const fs::path no_file = roots / "made.crw";
    const terminal tty;
    ASSERT_TRUE(tty.ready()) << "no pseudo-terminal";
    const fs::path shared = root_ / "shared";
    const fs::path out = shared / "out.crw";
    for (const protections& p : every_protection) {
        const test_support::kernel_settings settings{{"fs/protected_symlinks", p.symlinks},
                                                     {"fs/protected_fifos", p.fifos}};
        if (!settings.in_effect()) {
            GTEST_SKIP() << "cannot change fs.protected_symlinks and fs.protected_fifos";
        }
        for (const directory_kind& d : shared_directories) {
            make_directory(shared, d);
            for (const plant& planting : plants) {
                for (const input& in : inputs) {
                    SCOPED_TRACE(describe(p) + ", " + d.name + ", " + planting.name + ", " + in.name);
                    fs::remove(out);
                    int reader = -1;
                    switch (planting.what) {
                    case planted::link_to_no_file:
                        fs::create_symlink(no_file, out);
                        break;
                    case planted::link_to_roots_file:
                        fs::create_symlink(roots_file, out);
                        break;
                    case planted::fifo_never_read:
                    case planted::fifo_without_reader:
                        ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
                        if (planting.what == planted::fifo_never_read) {
                            reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                            ASSERT_GE(reader, 0);
                        }
                        break;
                    case planted::terminal:
                        ASSERT_EQ(::mknod(out.c_str(), S_IFCHR | 0666, tty.device()), 0);
                        break;
                    }
                    give_away(out);
                    const struct stat planted_status = status_of(out);

                    // A run that opened a FIFO or terminal nobody drains would hang.
                    const process_result result = test_support::finish_within(
                        test_support::start({tool_path(), in.path}, shared), std::chrono::seconds(3));

                    EXPECT_FALSE(result.timed_out) << "the run hung";
                    EXPECT_EQ(result.output, "error 1");
                    EXPECT_EQ(result.exit_status, 1) << result.errors;
                    EXPECT_EQ(names_in(shared), std::set<std::string>{"out.crw"});
                    const struct stat now = status_of(out);
                    EXPECT_EQ(now.st_ino, planted_status.st_ino);
                    EXPECT_EQ(now.st_mode, planted_status.st_mode);
                    EXPECT_EQ(names_in(roots), std::set<std::string>{"kept.crw"});
                    EXPECT_EQ(read_file(roots_file), earlier_output);
                    if (reader >= 0) {
                        EXPECT_FALSE(anything_waiting(reader)) << "written into the FIFO";
                        ::close(reader);
                    }
                    EXPECT_FALSE(anything_waiting(tty.master())) << "written to the terminal";
                }
            }
        }
        fs::remove_all(shared);
        EXPECT_TRUE(settings.still_in_effect()) << "another program changed the protections meanwhile";
    }
}

// Links and FIFOs of root's, or of the user who runs the tool, work as ever
// in those same directories, whatever the kernel's protections.
TEST_F(Raw12to10, KernelProtectionsAnyLeaveTheUsersOwnLinksAndFifosWorking)
{
    if (::geteuid() != 0 || !on_path("setpriv")) {
        GTEST_SKIP() << "needs root and setpriv, to switch the kernel's protections and run as nobody";
    }
    enum class own { roots_link_to_file, roots_link_to_no_file, roots_fifo, users_link_to_stdout, users_fifo };
    struct own_case {
        const char* name;
        own what;
        bool as_user;  // nobody runs the tool, rather than root
    };
    const own_case cases[] = {
        {"root's link to root's file", own::roots_link_to_file, false},
        {"root's link to no file", own::roots_link_to_no_file, false},
        {"root's FIFO", own::roots_fifo, false},
        {"the user's link to /dev/stdout, a pipe", own::users_link_to_stdout, true},
        {"the user's FIFO", own::users_fifo, true},
    };
    // The user's to open for writing, as raw12to10 opens its input.
    const fs::path frame = root_ / "frame.raw";
    const bytes input = random_bytes(small_frame.input_file_size(), 43);
    write_file(frame, input);
    give_away(frame);
    const bytes converted = layout_model::convert(input);
    const std::string message = "processing " + frame.string();
    const fs::path roots = root_ / "roots";
    fs::create_directory(roots);
    const fs::path target = roots / "target.crw";
    const fs::path no_file = roots / "new.crw";
    const fs::path program = unprivileged_tool();
    const fs::path shared = root_ / "shared";
    const fs::path out = shared / "out.crw";
    for (const protections& p : every_protection) {
        const test_support::kernel_settings settings{{"fs/protected_symlinks", p.symlinks},
                                                     {"fs/protected_fifos", p.fifos}};
        if (!settings.in_effect()) {
            GTEST_SKIP() << "cannot change fs.protected_symlinks and fs.protected_fifos";
        }
        for (const directory_kind& d : shared_directories) {
            make_directory(shared, d);
            for (const own_case& c : cases) {
                SCOPED_TRACE(describe(p) + ", " + d.name + ", " + c.name);
                fs::remove(out);
                fs::remove(no_file);
                write_file(target, earlier_output);
                int reader = -1;
                switch (c.what) {
                case own::roots_link_to_file:
                    fs::create_symlink(target, out);
                    break;
                case own::roots_link_to_no_file:
                    fs::create_symlink(no_file, out);
                    break;
                case own::roots_fifo:
                case own::users_fifo:
                    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
                    reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                    break;
                case own::users_link_to_stdout:
                    fs::create_symlink("/dev/stdout", out);
                    break;
                }
                std::vector<std::string> argv{tool_path(), frame.string()};
                if (c.as_user) {
                    give_away(out);
                    argv = test_support::as_unprivileged();
                    if (c.what == own::users_link_to_stdout) {
                        // A pipe of the user's own, as `raw12to10 FRAME | ...` makes.
                        argv.insert(argv.end(), {"sh", "-c", "\"$0\" \"$1\" | cat"});
                    }
                    argv.insert(argv.end(), {program.string(), frame.string()});
                }

                const auto started = test_support::start(argv, shared);
                bytes read;
                if (reader >= 0) {
                    read = read_within(reader, converted.size() + 1, std::chrono::seconds(20));
                    ::close(reader);
                }
                const process_result result = test_support::finish_within(started, std::chrono::seconds(20));

                EXPECT_FALSE(result.timed_out) << "the run hung";
                EXPECT_EQ(result.exit_status, 0) << result.errors;
                if (c.what == own::users_link_to_stdout) {
                    EXPECT_TRUE(result.output == message + std::string(converted.begin(), converted.end()))
                        << result.output.size() << " bytes on the pipe: " << result.output.substr(0, 80);
                } else {
                    EXPECT_EQ(result.output, message);
                }
                switch (c.what) {
                case own::roots_link_to_file:
                    EXPECT_TRUE(read_file(target) == converted);
                    break;
                case own::roots_link_to_no_file:
                    EXPECT_TRUE(read_file(no_file) == converted);
                    break;
                case own::roots_fifo:
                case own::users_fifo:
                    EXPECT_TRUE(read == converted) << read.size() << " bytes from the FIFO";
                    break;
                case own::users_link_to_stdout:
                    break;
                }
                EXPECT_EQ(fs::is_symlink(out), c.what != own::roots_fifo && c.what != own::users_fifo);
                EXPECT_EQ(leftovers(shared), std::vector<std::string>{});
                EXPECT_EQ(test_support::names_starting_with(roots, "."), std::vector<std::string>{});
            }
        }
        fs::remove_all(shared);
        EXPECT_TRUE(settings.still_in_effect()) << "another program changed the protections meanwhile";
    }
}

// Root's run over an out.crw that nobody put there: it stays nobody's only in
// nobody's own directory and only when nobody could already read the frame;
// otherwise it becomes root's, with a new file's bits. With
// fs.protected_regular on, the kernel refuses it in a sticky directory.
TEST_F(Raw12to10, KernelProtectionsAnyKeepAnotherUsersOutCrwTheirsOnlyIfTheyCouldReadTheFrame)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to own files of two users and switch the kernel's protections";
    }
    struct frame_kind {
        const char* name;
        uid_t owner;
        fs::perms mode;
        bool attacker_could_read;
        mode_t output_mode;  // of out.crw, 0644 before, with the umask 022
    };
    const frame_kind frames[] = {
        {"root's 0644 frame", 0, fs::perms(0644), true, 0644},
        {"root's 0604 frame", 0, fs::perms(0604), true, 0604},
        {"root's 0600 frame", 0, fs::perms(0600), false, 0600},
        {"root's 0640 frame", 0, fs::perms(0640), false, 0640},
        {"nobody's 0600 frame", attacker, fs::perms(0600), true, 0600},
    };
    const fs::path frame = root_ / "frame.raw";
    const bytes input = random_bytes(small_frame.input_file_size(), 44);
    write_file(frame, input);
    const bytes converted = layout_model::convert(input);
    const fs::path shared = root_ / "shared";
    const fs::path out = shared / "out.crw";
    for (const char* regular : {"0", "1"}) {
        const test_support::kernel_settings settings{{"fs/protected_regular", regular}};
        if (!settings.in_effect()) {
            GTEST_SKIP() << "cannot change fs.protected_regular";
        }
        for (const directory_kind& d : shared_directories) {
            make_directory(shared, d);
            for (const frame_kind& f : frames) {
                SCOPED_TRACE(std::string("protected_regular ") + regular + ", " + d.name + ", " + f.name);
                ASSERT_EQ(::chown(frame.c_str(), f.owner, f.owner), 0);
                fs::permissions(frame, f.mode);
                fs::remove(out);
                write_file(out, earlier_output);
                fs::permissions(out, fs::perms(0644));
                give_away(out);

                const process_result result = test_support::run(
                    {"sh", "-c", "umask 022 && exec \"$0\" \"$1\"", tool_path(), frame.string()}, shared);

                const struct stat status = status_of(out);
                if (*regular == '1' && (d.mode & fs::perms::sticky_bit) != fs::perms::none) {
                    EXPECT_EQ(result.output, "error 1");
                    EXPECT_EQ(result.exit_status, 1) << result.errors;
                    EXPECT_EQ(read_file(out), earlier_output);
                    EXPECT_EQ(status.st_uid, attacker);
                } else {
                    const bool stays_theirs = d.owner == attacker && f.attacker_could_read;
                    EXPECT_EQ(result.output, "processing " + frame.string());
                    EXPECT_EQ(result.exit_status, 0) << result.errors;
                    EXPECT_TRUE(read_file(out) == converted);
                    EXPECT_EQ(status.st_uid, stays_theirs ? attacker : 0) << "owner";
                    EXPECT_EQ(octal(status.st_mode & 07777), octal(f.output_mode));
                }
                EXPECT_EQ(leftovers(shared), std::vector<std::string>{});
            }
        }
        fs::remove_all(shared);
        EXPECT_TRUE(settings.still_in_effect()) << "another program changed the protections meanwhile";
    }
}

// A new out.crw gets 0666 less the umask less what the frame withholds from
// its group and others, however it is made; an earlier one loses the read
// bits the frame withholds.
TEST_F(Raw12to10, OutputIsNoMoreReadableThanTheFrame)
{
    struct mode_case {
        mode_t frame_mode;
        const char* umask;
        int earlier_mode;   // -1: no earlier file
        bool through_link;  // out.crw is a link to the file written
        mode_t expected;
    };
    const mode_case cases[] = {
        {0600, "022", -1, false, 0600}, {0600, "000", -1, false, 0600}, {0600, "000", -1, true, 0600},
        {0640, "000", -1, false, 0640}, {0640, "000", -1, true, 0640},  {0640, "077", -1, false, 0600},
        {0604, "000", -1, false, 0604}, {0644, "002", -1, false, 0644}, {0666, "000", -1, false, 0666},
        {0660, "000", -1, false, 0660}, {0600, "022", 0644, false, 0600}, {0640, "022", 0644, true, 0640},
    };
    const bytes frame = random_bytes(small_frame.input_file_size(), 45);
    write_file(work_file("frame.raw"), frame);
    const bytes converted = layout_model::convert(frame);
    const fs::path elsewhere = root_ / "frames";
    fs::create_directory(elsewhere);
    for (const mode_case& c : cases) {
        SCOPED_TRACE("frame " + octal(c.frame_mode) + ", umask " + c.umask +
                     (c.earlier_mode < 0 ? ", new" : ", earlier " + octal(static_cast<mode_t>(c.earlier_mode))) +
                     (c.through_link ? ", through a link" : ""));
        fs::permissions(work_file("frame.raw"), fs::perms(c.frame_mode));
        fs::remove(work_file("out.crw"));
        fs::remove(elsewhere / "final.crw");
        const fs::path written = c.through_link ? elsewhere / "final.crw" : work_file("out.crw");
        if (c.earlier_mode >= 0) {
            write_file(written, earlier_output);
            fs::permissions(written, fs::perms(c.earlier_mode));
        }
        if (c.through_link) {
            fs::create_symlink(written, work_file("out.crw"));
        }

        const process_result result = test_support::run(
            {"sh", "-c", std::string("umask ") + c.umask + " && exec \"$0\" frame.raw", tool_path()}, work_);

        EXPECT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_TRUE(read_file(written) == converted);
        EXPECT_EQ(octal(status_of(written).st_mode & 07777), octal(c.expected));
    }
}

// Each open or openat in an strace log: its path and its flags.
struct traced_open {
    std::string path;
    std::string flags;
};
std::vector<traced_open> opens_in(const fs::path& log)
{
    std::vector<traced_open> opens;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        std::size_t call = line.find("openat(");
        if (call == std::string::npos) {
            call = line.find("open(");
        }
        const std::size_t quote = call == std::string::npos ? call : line.find('"', call);
        const std::size_t end = quote == std::string::npos ? quote : line.find("\", ", quote + 1);
        if (end == std::string::npos) {
            continue;
        }
        const std::size_t flags_end = line.find_first_of(",)", end + 3);
        opens.push_back({line.substr(quote + 1, end - quote - 1), line.substr(end + 3, flags_end - end - 3)});
    }
    return opens;
}

bool has_flag(const std::string& flags, const std::string& flag)
{
    return ("|" + flags + "|").find("|" + flag + "|") != std::string::npos;
}

// Opened without O_NOCTTY, a terminal at the input's or out.crw's name would
// become the controlling terminal of a run that has none: every open of
// either has it, whatever out.crw is.
TEST_F(Raw12to10, OpensInputAndOutputWithoutTakingATerminal)
{
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace not found: cannot see the run's opens";
    }
    enum class output { none, earlier, link_to_null, fifo, in_place, link_to_terminal };
    struct open_case {
        const char* name;
        output out;
        const char* input;
    };
    const open_case cases[] = {
        {"no out.crw", output::none, "frame.raw"},
        {"an earlier out.crw", output::earlier, "frame.raw"},
        {"a link to /dev/null", output::link_to_null, "frame.raw"},
        {"a FIFO", output::fifo, "frame.raw"},
        {"written in place", output::in_place, "frame.raw"},
        {"a link to a terminal, unknown size", output::link_to_terminal, "odd.raw"},
    };
    const bytes frame = random_bytes(small_frame.input_file_size(), 46);
    write_file(work_file("frame.raw"), frame);
    give_away(work_file("frame.raw"));
    write_file(work_file("odd.raw"), bytes(100));
    const bytes converted = layout_model::convert(frame);
    const terminal tty;
    const fs::path log = root_ / "opens.log";
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.out == output::in_place && !can_run_unprivileged()) || (c.out == output::link_to_terminal && !tty.ready())) {
            continue;
        }
        fs::permissions(work_, fs::perms(0755));
        fs::remove(work_file("out.crw"));
        fs::remove(log);
        std::string target = "out.crw";  // the name out.crw leads to
        int reader = -1;
        switch (c.out) {
        case output::none:
            break;
        case output::earlier:
            write_file(work_file("out.crw"), earlier_output);
            break;
        case output::link_to_null:
            fs::create_symlink("/dev/null", work_file("out.crw"));
            target = "null";
            break;
        case output::fifo:
            ASSERT_EQ(::mkfifo(work_file("out.crw").c_str(), 0600), 0);
            reader = ::open(work_file("out.crw").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            break;
        case output::in_place:
            write_file(work_file("out.crw"), earlier_output);
            give_away(work_file("out.crw"));
            break;
        case output::link_to_terminal:
            fs::create_symlink(tty.name(), work_file("out.crw"));
            target = fs::path(tty.name()).filename().string();
            break;
        }
        const std::vector<std::string> tracer = traced({"-s", "4096", "-e", "trace=open,openat"}, log.string());
        std::vector<std::string> argv;
        if (c.out == output::in_place) {
            // Where the user may not make a temporary file.
            fs::permissions(work_, fs::perms(0555));
            argv = unprivileged({c.input}, tracer);
        } else {
            argv = tracer;
            argv.insert(argv.end(), {tool_path(), c.input});
        }

        const auto started = test_support::start(argv, work_);
        if (reader >= 0) {
            EXPECT_TRUE(read_within(reader, converted.size() + 1, std::chrono::seconds(20)) == converted);
            ::close(reader);
        }
        const process_result result = test_support::finish_within(started, std::chrono::seconds(20));

        fs::permissions(work_, fs::perms(0755));
        EXPECT_EQ(result.exit_status, c.out == output::link_to_terminal ? 3 : 0) << result.errors;
        int input_opens = 0;
        int output_opens = 0;
        for (const traced_open& o : opens_in(log)) {
            const std::string name = fs::path(o.path).filename().string();
            const bool of_input = name == c.input;
            const bool of_output = name == "out.crw" || name == target || o.path.starts_with("/proc/self/fd/");
            // O_PATH opens only look: nothing is opened for reading or writing.
            if ((!of_input && !of_output) || has_flag(o.flags, "O_PATH")) {
                continue;
            }
            input_opens += of_input;
            output_opens += of_output;
            EXPECT_TRUE(has_flag(o.flags, "O_NOCTTY")) << o.path << " opened " << o.flags;
        }
        EXPECT_GE(input_opens, 1) << "the input's open was not seen";
        EXPECT_GE(output_opens, 1) << "out.crw's open was not seen";
    }
}

// Control characters in the input's name are escaped in the processing
// line, so that it cannot drive the terminal it is shown on.
TEST_F(Raw12to10, EscapesControlCharactersInTheProcessingLine)
{
    struct shown_name {
        std::string name;
        std::string shown;
    };
    const shown_name names[] = {
        {"frame.raw", "frame.raw"},
        {"a\x1b[2Jb.raw", "a\\x1B[2Jb.raw"},
        {"line\nbreak.raw", "line\\nbreak.raw"},
        {"carriage\rreturn\ttab.raw", "carriage\\rreturn\\ttab.raw"},
        {"bell\x07" "delete\x7f.raw", "bell\\x07delete\\x7F.raw"},
        {"\x01\x1f.raw", "\\x01\\x1F.raw"},
        // A backslash doubled, so that an escape reads one way.
        {"back\\slash.raw", "back\\\\slash.raw"},
        {"not\\x1B.raw", "not\\\\x1B.raw"},
        // The 8-bit CSI, whether encoded as U+009B or alone.
        {"csi\xc2\x9b" "2J.raw", "csi\\xC2\\x9B2J.raw"},
        {"csi\x9b" "2J.raw", "csi\\x9B2J.raw"},
        // Printable UTF-8 stays as it is.
        {"caf\xc3\xa9.raw", "caf\xc3\xa9.raw"},
    };
    write_file(work_file("frame.raw"), random_bytes(small_frame.input_file_size(), 47));
    for (const shown_name& n : names) {
        SCOPED_TRACE(n.shown);
        if (n.name != "frame.raw") {
            fs::create_hard_link(work_file("frame.raw"), work_ / n.name);
        }
        const process_result result = tool({n.name});
        EXPECT_EQ(result.output, "processing " + n.shown);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
    }
}

}  // namespace
