#include "batch_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "frameio/file_io.hpp"
#include "temporary_file.hpp"

namespace rawframe {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> stop_requested{false};
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void request_stop(int signal)
{
    stop_signal = signal;
    stop_requested.store(true);
}

struct job {
    std::string input;
    fs::path output;
};

// Shared by the workers and the progress display.
struct batch_state {
    const std::vector<job>& jobs;
    const batch_options& options;
    const frame_writer& writer;
    mode_t file_mode;  // what a file the user creates would get, after umask
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex report_lock{};
    std::condition_variable progressed{};  // a frame finished
    bool progress_bar = false;
};

void report_failure(batch_state& state, const job& j, const std::string& why)
{
    const std::lock_guard lock(state.report_lock);
    std::fprintf(stderr, "%srawframe %s: %s: %s\n", state.progress_bar ? "\r\033[K" : "", state.writer.command,
                 j.input.c_str(), why.c_str());
}

// Moves the finished temporary file to its name, replacing an existing file
// only when asked to.
bool move_into_place(const std::string& temporary, const fs::path& output, bool force, std::string& why)
{
    if (force ? std::rename(temporary.c_str(), output.c_str()) == 0
              : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    const int error = errno;
    why = error == EEXIST ? output.string() + " exists (--force replaces it)"
                          : "cannot write " + output.string() + ": " + std::strerror(error);
    return false;
}

// Writes one frame into a temporary file beside its output, then renames it
// into place. An empty result means success.
std::string write_one(batch_state& state, const job& j)
{
    if (!state.options.force && fs::exists(fs::symlink_status(j.output))) {
        return j.output.string() + " exists (--force replaces it)";
    }
    std::string open_error;
    const std::optional<frame_file> input = open_frame(j.input, open_error);
    if (!input) {
        return "cannot open: " + open_error;
    }
    if (std::string refusal = state.writer.refusal(*input); !refusal.empty()) {
        return refusal;
    }

    std::string temporary = temporary_template(j.output);
    frameio::unique_fd output(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!output) {
        return "cannot create a temporary file in " + state.options.directory + ": " + std::strerror(errno);
    }
    ::fchmod(output.get(), state.file_mode);
    std::string why = state.writer.write(*input, output.get(), stop_requested);
    if (why.empty() && !output.close()) {
        why = "write error";
    }
    if (why.empty() && !stop_requested.load() && move_into_place(temporary, j.output, state.options.force, why)) {
        state.bytes += input->size;
        return {};
    }
    ::unlink(temporary.c_str());
    return why.empty() ? "interrupted" : why;
}

void work(batch_state& state)
{
    for (std::size_t i = state.next++; i < state.jobs.size() && !stop_requested.load(); i = state.next++) {
        const std::string why = write_one(state, state.jobs[i]);
        if (!why.empty()) {
            ++state.failed;
            if (!stop_requested.load()) {
                report_failure(state, state.jobs[i], why);
            }
        }
        ++state.finished;
        state.progressed.notify_all();
    }
}

void draw_progress(const batch_state& state, double seconds)
{
    constexpr int bar_width = 30;
    const std::size_t total = state.jobs.size();
    const std::size_t done = state.finished.load();
    const int filled = static_cast<int>(bar_width * done / total);
    std::fprintf(stderr, "\r[%-*s] %zu/%zu frames, %.2f GB/s", bar_width, std::string(filled, '#').c_str(), done,
                 total, seconds > 0 ? static_cast<double>(state.bytes.load()) / seconds / 1e9 : 0.0);
}

// Refuses a batch whose outputs would overwrite an input or each other.
bool outputs_collide(const std::vector<job>& jobs, const char* command)
{
    std::map<fs::path, const job*> by_output;
    bool collide = false;
    for (const job& j : jobs) {
        const fs::path output = fs::weakly_canonical(j.output);
        const auto [first, inserted] = by_output.emplace(output, &j);
        if (!inserted) {
            std::fprintf(stderr, "rawframe %s: %s and %s would both be written to %s\n", command,
                         first->second->input.c_str(), j.input.c_str(), j.output.c_str());
            collide = true;
        }
    }
    for (const job& j : jobs) {
        std::error_code error;
        const auto match = by_output.find(fs::weakly_canonical(j.input));
        if (match != by_output.end() || fs::equivalent(j.input, j.output, error)) {
            const fs::path& output = match != by_output.end() ? match->second->output : j.output;
            std::fprintf(stderr, "rawframe %s: %s is an input and an output\n", command, output.c_str());
            collide = true;
        }
    }
    return collide;
}

}  // namespace

std::string failure_message(frameio::stream_result result, const std::string& detail)
{
    std::string message;
    switch (result) {
    case frameio::stream_result::done:
        return {};
    case frameio::stream_result::read_failed:
        message = "read error";
        break;
    case frameio::stream_result::write_failed:
        message = "write error";
        break;
    case frameio::stream_result::stopped:
        message = "interrupted";
        break;
    }
    return detail.empty() ? message : message + ": " + detail;
}

int run_batch(const std::vector<std::string>& inputs, const batch_options& options, const frame_writer& writer)
{
    std::vector<job> jobs;
    for (const std::string& input : inputs) {
        jobs.push_back({input, fs::path(options.directory) / (fs::path(input).stem().string() + writer.extension)});
    }
    if (outputs_collide(jobs, writer.command)) {
        return 2;
    }

    const mode_t mask = ::umask(0);
    ::umask(mask);
    batch_state state{.jobs = jobs,
                      .options = options,
                      .writer = writer,
                      .file_mode = static_cast<mode_t>(0666 & ~mask),
                      .progress_bar = ::isatty(2) == 1};

    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::min<std::size_t>(options.jobs, jobs.size()); ++w) {
        workers.emplace_back(work, std::ref(state));
    }
    const auto all_finished = [&] { return state.finished.load() == jobs.size() || stop_requested.load(); };
    while (state.progress_bar && !all_finished()) {
        std::unique_lock lock(state.report_lock);
        draw_progress(state, elapsed());
        state.progressed.wait_for(lock, std::chrono::milliseconds(100), all_finished);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    const double seconds = elapsed();
    const std::size_t failed = state.failed.load();
    const std::size_t written = state.finished.load() - failed;
    if (state.progress_bar) {
        draw_progress(state, seconds);
        std::fputc('\n', stderr);
    }
    if (stop_requested.load()) {
        std::fprintf(stderr, "rawframe %s: interrupted after %zu of %zu frames\n", writer.command, written,
                     jobs.size());
        return 128 + stop_signal;
    }
    std::fprintf(stderr, "%s %zu of %zu frames in %.2f s (%.2f GB/s)%s\n", writer.done, written, jobs.size(), seconds,
                 seconds > 0 ? static_cast<double>(state.bytes.load()) / seconds / 1e9 : 0.0,
                 failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "");
    return failed > 0 ? 1 : 0;
}

}  // namespace rawframe
