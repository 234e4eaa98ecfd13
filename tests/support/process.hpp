#pragma once

// Runs a program as a user would from a shell, for the tests of whole tools.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct process_result {
    int exit_status;     // -1 when the program did not exit normally
    std::string output;  // everything it wrote to standard output
    std::string errors;  // everything it wrote to standard error
    long peak_memory_kib = 0;  // its peak resident set
    int killed_by = 0;   // the signal that ended it, if one did
    bool timed_out = false;  // killed for outliving the time it was given
    long waits = 0;          // the times any of its threads gave up the CPU to wait
};

// A program started in the background, for tests that signal it.
struct started_process {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// A descriptor of the caller's that a started program gets as number `as`.
struct passed_descriptor {
    int fd;
    int as;
};

// Starts argv[0] (looked up on PATH) in `directory`, with standard input
// empty and its output captured in unlinked temporary files, except for the
// standard descriptors in `closed`, which it starts without, and those in
// `passed`, which replace them or come in addition. It dumps no core.
inline started_process start(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                             const std::vector<int>& closed = {}, std::vector<passed_descriptor> passed = {})
{
    char out_name[] = "/tmp/process-out-XXXXXX";
    char err_name[] = "/tmp/process-err-XXXXXX";
    started_process started{-1, ::mkstemp(out_name), ::mkstemp(err_name)};
    if (started.out_fd < 0 || started.err_fd < 0) {
        return started;
    }
    ::unlink(out_name);
    ::unlink(err_name);

    started.pid = ::fork();
    if (started.pid == 0) {
        // Out of the way of every number given out below.
        for (passed_descriptor& p : passed) {
            p.fd = ::fcntl(p.fd, F_DUPFD, 900);
        }
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (::chdir(directory.c_str()) != 0 || ::dup2(null_fd, 0) < 0 || ::dup2(started.out_fd, 1) < 0 ||
            ::dup2(started.err_fd, 2) < 0) {
            ::_exit(127);
        }
        std::vector<unsigned> kept;
        for (const passed_descriptor& p : passed) {
            if (p.fd < 0 || ::dup2(p.fd, p.as) < 0) {
                ::_exit(127);
            }
            kept.push_back(static_cast<unsigned>(p.as));
        }
        std::sort(kept.begin(), kept.end());
        // Only the standard descriptors and the passed ones go to the program.
        unsigned from = 3;
        for (const unsigned number : kept) {
            if (number >= from) {
                if (number > from) {
                    ::close_range(from, number - 1, 0);
                }
                from = number + 1;
            }
        }
        ::close_range(from, ~0U, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        for (const int fd : closed) {
            ::close(fd);
        }
        const struct rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return started;
}

// Collects what an ended program wrote.
inline process_result collect(const started_process& started, int wait_status, const struct rusage& usage)
{
    const auto slurp = [](int fd) {
        std::string text;
        char chunk[4096];
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return text;
    };
    process_result result{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, slurp(started.out_fd),
                          slurp(started.err_fd), usage.ru_maxrss, WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0};
    result.waits = usage.ru_nvcsw;
    return result;
}

// Waits for a started program to end and collects what it wrote.
inline process_result finish(const started_process& started)
{
    if (started.pid < 0) {
        return {-1, "", "cannot start or capture the program"};
    }
    int wait_status = 0;
    struct rusage usage {};
    ::wait4(started.pid, &wait_status, 0, &usage);
    return collect(started, wait_status, usage);
}

// The same, but a program still running after `timeout` is killed, so that
// a run that hangs fails its test rather than stopping it.
inline process_result finish_within(const started_process& started, std::chrono::milliseconds timeout)
{
    if (started.pid < 0) {
        return {-1, "", "cannot start or capture the program"};
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int wait_status = 0;
    struct rusage usage {};
    bool timed_out = false;
    while (::wait4(started.pid, &wait_status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            ::kill(started.pid, SIGKILL);
            ::wait4(started.pid, &wait_status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    process_result result = collect(started, wait_status, usage);
    result.timed_out = timed_out;
    return result;
}

inline process_result run(const std::vector<std::string>& argv, const std::filesystem::path& directory)
{
    return finish(start(argv, directory));
}

// Whether `program` can be found on PATH.
inline bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Sends `signal` to the one process `pid`; false, sending nothing, for a pid
// that is not one process's (kill() would take -1 as every process there is).
inline bool signal_process(pid_t pid, int signal)
{
    return pid > 0 && ::kill(pid, signal) == 0;
}

// The first child of `parent`, such as the program that a tracer started;
// -1 while there is none.
inline pid_t first_child(pid_t parent)
{
    const std::string task = std::to_string(parent);
    std::ifstream children("/proc/" + task + "/task/" + task + "/children");
    pid_t child = -1;
    children >> child;
    return children ? child : -1;
}

// Waits up to `timeout` for `ready()`, asking every millisecond; whether it
// came.
template <typename Condition>
bool wait_for(Condition ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// strace before a program, following every thread and printing nothing of
// its own, then `options` (-P PATH, -e inject=...), its trace written to
// `log`. LeakSanitizer, in sanitizer builds, cannot run under a tracer, so
// the traced program runs without it.
inline std::vector<std::string> traced(const std::vector<std::string>& options, const std::string& log = "/dev/null")
{
    std::vector<std::string> wrapper{"strace", "-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
    wrapper.insert(wrapper.end(), options.begin(), options.end());
    return wrapper;
}

// Whether unshare can give a run a mount namespace of its own here, so that
// a small file system can be mounted for it alone.
inline bool can_make_mount_namespace(const std::filesystem::path& directory)
{
    return on_path("unshare") && run({"unshare", "-rm", "true"}, directory).exit_status == 0;
}

}  // namespace test_support
