#include "batch_convert.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "frame_file.hpp"
#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_geometry.hpp"
#include "stop_signals.hpp"
#include "temporary_file.hpp"

namespace rawframe {

namespace fs = std::filesystem;

namespace {

struct job {
    std::string input;
    fs::path output;
};

// Shared by the workers and the progress display.
struct batch_state {
    const std::vector<job>& jobs;
    const batch_options& options;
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
    std::fprintf(stderr, "%srawframe convert: %s: %s\n", state.progress_bar ? "\r\033[K" : "", j.input.c_str(),
                 why.c_str());
}

std::string exists_message(const fs::path& output) { return output.string() + " exists (--force replaces it)"; }

std::string cannot_write(const fs::path& output, int error)
{
    return "cannot write " + output.string() + ": " + std::strerror(error);
}

// Converts one frame into a temporary file beside its output, then renames it
// into place. An empty result means success.
std::string convert_one(batch_state& state, const job& j, frameio::stream_buffers& buffers)
{
    // Refused early, before converting for nothing; the rename checks again.
    struct stat existing {};
    if (::lstat(j.output.c_str(), &existing) == 0) {
        if (!state.options.force) {
            return exists_message(j.output);
        }
    } else if (errno != ENOENT) {
        return cannot_write(j.output, errno);
    }
    std::string open_error;
    const std::optional<frame_file> input = open_frame(j.input, open_error);
    if (!input) {
        return "cannot open: " + open_error;
    }
    if (!input->kind || input->kind->bits != 12) {
        return input->kind ? "already a 10-bit frame, nothing to convert"
                           : "unknown size (" + std::to_string(input->size) + " bytes)";
    }

    temporary_file output(j.output);
    if (output.fd() < 0) {
        const int error = output.error();
        return "cannot create a temporary file in " + state.options.directory + ": " + std::strerror(error);
    }
    switch (frameio::stream_frame(input->kind->geometry, input->fd.get(), output.fd(), buffers, &stop_requested(),
                                  frameio::converters_for(std::min<unsigned>(state.options.jobs, state.jobs.size())))) {
    case frameio::stream_result::done:
        break;
    case frameio::stream_result::read_failed:
        return "read error";
    case frameio::stream_result::write_failed:
        return "write error";
    case frameio::stream_result::stopped:
        return "interrupted";
    }
    if (!output.close()) {
        return "write error";
    }
    if (stop_requested().load()) {
        return "interrupted";
    }
    const int error = output.move_to(j.output, state.options.force);
    if (error != 0) {
        return error == EEXIST ? exists_message(j.output) : cannot_write(j.output, error);
    }
    state.bytes += input->size;
    return {};
}

void work(batch_state& state, frameio::stream_buffers& buffers)
{
    for (std::size_t i = state.next++; i < state.jobs.size() && !stop_requested().load(); i = state.next++) {
        std::string why;
        try {
            why = convert_one(state, state.jobs[i], buffers);
        } catch (const std::exception& error) {
            why = error.what();
        }
        if (!why.empty()) {
            ++state.failed;
            if (!stop_requested().load()) {
                report_failure(state, state.jobs[i], why);
            }
        }
        {
            // Under the lock, so that the display cannot miss the wake-up
            // between testing the count and starting to wait.
            const std::lock_guard lock(state.report_lock);
            ++state.finished;
        }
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

// The path a file would be known by once links are resolved, as far as that
// can be told; a path that cannot be resolved fails on its own later.
fs::path comparable(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (!error) {
        return resolved;
    }
    resolved = fs::absolute(path, error);
    return (error ? path : resolved).lexically_normal();
}

// Refuses a batch whose outputs would overwrite an input or each other.
bool outputs_collide(const std::vector<job>& jobs)
{
    std::map<fs::path, const job*> by_output;
    bool collide = false;
    for (const job& j : jobs) {
        const auto [first, inserted] = by_output.emplace(comparable(j.output), &j);
        if (!inserted) {
            std::fprintf(stderr, "rawframe convert: %s and %s would both be written to %s\n",
                         first->second->input.c_str(), j.input.c_str(), j.output.c_str());
            collide = true;
        }
    }
    for (const job& j : jobs) {
        std::error_code error;
        const auto match = by_output.find(comparable(j.input));
        if (match != by_output.end() || fs::equivalent(j.input, j.output, error)) {
            const fs::path& output = match != by_output.end() ? match->second->output : j.output;
            std::fprintf(stderr, "rawframe convert: %s is an input and an output\n", output.c_str());
            collide = true;
        }
    }
    return collide;
}

}  // namespace

int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options)
{
    std::vector<job> jobs;
    for (const std::string& input : inputs) {
        jobs.push_back({input, fs::path(options.directory) / (fs::path(input).stem().string() + ".crw")});
    }
    if (outputs_collide(jobs)) {
        return 2;
    }

    batch_state state{.jobs = jobs, .options = options, .progress_bar = ::isatty(2) == 1};
    install_stop_handlers(first_stop_signal::requests_a_stop);

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const std::size_t worker_count = std::min<std::size_t>(options.jobs, jobs.size());
    std::vector<std::unique_ptr<frameio::stream_buffers>> buffers;
    std::vector<std::thread> workers;
    try {
        while (workers.size() < worker_count) {
            buffers.push_back(std::make_unique<frameio::stream_buffers>());
            workers.emplace_back(work, std::ref(state), std::ref(*buffers.back()));
        }
    } catch (const std::exception& error) {
        // Fewer workers still convert every frame, only more slowly.
        std::fprintf(stderr, "rawframe convert: started %zu of %zu workers: %s\n", workers.size(), worker_count,
                     error.what());
        if (workers.empty()) {
            return 1;
        }
    }
    const auto all_finished = [&] { return state.finished.load() == jobs.size() || stop_requested().load(); };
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
    const std::size_t converted = state.finished.load() - failed;
    if (state.progress_bar) {
        draw_progress(state, seconds);
        std::fputc('\n', stderr);
    }
    if (stop_requested().load()) {
        std::fprintf(stderr, "rawframe convert: interrupted after %zu of %zu frames\n", converted, jobs.size());
        die_if_stop_requested();
    }
    std::fprintf(stderr, "converted %zu of %zu frames in %.2f s (%.2f GB/s)%s\n", converted, jobs.size(), seconds,
                 seconds > 0 ? static_cast<double>(state.bytes.load()) / seconds / 1e9 : 0.0,
                 failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "");
    return failed > 0 ? 1 : 0;
}

}  // namespace rawframe
