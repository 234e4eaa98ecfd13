#include "batch_runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "frameio/process/trusted_names.hpp"
#include "frameio/file_io.hpp"
#include "frameio/process/output_file.hpp"
#include "frameio/process/stop_signals.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace fs = std::filesystem;

namespace {

using frameio::stop_requested;
using frameio::unexpected;

// What the batch writes of one input: one output of the whole file, or one
// of each frame of its stream written apart.
struct job {
    planned_input plan;
    std::uint64_t frames = 1;  // that each of its outputs is made from
};

// One output of a job: of the whole file, or of frame `frame` of its stream.
struct job_output {
    planned_output output;
    std::optional<std::uint64_t> frame;
};

// Shared by the workers and the progress display. The outputs are numbered
// in order, job after job, and made from their number as they are written.
struct batch_state {
    const std::vector<job>& jobs;
    const std::vector<std::uint64_t>& first_outputs;  // of each job
    const std::uint64_t outputs;
    const batch_options& options;
    const frame_writer& writer;
    const int directory;     // the output directory, opened once
    const unsigned helpers;  // threads for each frame beside its worker
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> finished{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> frames_written{0};
    std::atomic<std::uint64_t> frames_failed{0};
    // Input bytes of committed frames; a failed frame adds nothing to the reported speed.
    std::atomic<std::uint64_t> bytes{0};
    // Keeps failure messages and the moving progress bar apart on stderr, and covers the increment
    // of `finished` that the display waits for.
    std::mutex report_lock{};
    std::condition_variable progressed{};  // a frame finished
    bool progress_bar = false;
};

// A line about a frame, clearing the progress bar's line first.
void tell(batch_state& state, const job_output& j, const std::string& why)
{
    const std::string frame = j.frame ? "frame " + std::to_string(*j.frame) + ": " : "";
    const std::lock_guard lock(state.report_lock);
    std::fprintf(stderr, "%srawframe %s: %s: %s%s\n", state.progress_bar ? "\r\033[K" : "", state.writer.command,
                 frameio::printable(j.output.input).c_str(), frame.c_str(), why.c_str());
}

// The job that output `number` of the batch (from 0) is of, and which of
// its outputs it is.
std::pair<const job&, std::uint64_t> job_of(const batch_state& state, std::uint64_t number)
{
    const auto after = std::upper_bound(state.first_outputs.begin(), state.first_outputs.end(), number);
    return {state.jobs[static_cast<std::size_t>(after - state.first_outputs.begin() - 1)], number - *(after - 1)};
}

std::string exists_message(const fs::path& output)
{
    return frameio::printable(output.string()) + " exists (--force replaces it)";
}

std::string cannot_write(const fs::path& output, int error)
{
    return "cannot write " + frameio::printable(output.string()) + ": " + std::strerror(error);
}

// The bytes of the input that its output is made from: the frames taken,
// or the file.
std::uint64_t bytes_read(const frame_file& input)
{
    if (!input.stream) {
        return input.size();
    }
    return input.stream->frame_bytes * input.stream->selected.count();
}

// Writes one frame through an output file in the output directory. On
// failure, why; else what to tell of the frame.
frameio::expected<frame_notes, std::string> write_one(batch_state& state, const job_output& frame_job)
{
    const planned_output& j = frame_job.output;
    // Refused early, before writing for nothing; the rename checks again.
    struct stat existing {};
    if (::fstatat(state.directory, j.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!state.options.force) {
            return unexpected{exists_message(j.output)};
        }
    } else if (errno != ENOENT) {
        return unexpected{cannot_write(j.output, errno)};
    }
    auto input = open_frame(j.input);
    if (!input) {
        return unexpected{"cannot open: " + message(input.error())};
    }
    if (auto described = take_stream(*input, state.writer.description); !described) {
        return unexpected{message(described.error())};
    }
    if (frame_job.frame) {
        if (auto taken = take_frame(*input, *frame_job.frame); !taken) {
            return unexpected{message(taken.error())};
        }
    }
    const auto plan = state.writer.prepare(*input);
    if (!plan) {
        return unexpected{plan.error()};
    }

    // A private frame's, profile's or sidecar's outputs stay private.
    std::vector<struct stat> sources{input->status};
    sources.insert(sources.end(), plan->also_from.begin(), plan->also_from.end());
    const frameio::output_rules rules{.replace = state.options.force, .sources = sources, .never = &input->status};
    auto output = frameio::output_file::open(state.directory, j.name.c_str(), rules);
    if (!output) {
        const frameio::output_error& error = output.error();
        if (error.foreign != frameio::foreign_object::none) {
            return unexpected{frameio::printable(j.output.string()) + " " + frameio::foreign_refusal(error.foreign)};
        }
        if (error.number == EEXIST) {
            return unexpected{exists_message(j.output)};
        }
        if (error.making_temporary) {
            return unexpected{"cannot create a temporary file in " + frameio::printable(state.options.directory) + ": " +
                              std::strerror(error.number)};
        }
        return unexpected{error.number == EINVAL ? frameio::printable(j.output.string()) + " is an input and an output"
                                                 : cannot_write(j.output, error.number)};
    }
    auto written = plan->write(output->fd(), stop_requested(), state.helpers);
    if (!written) {
        return written;
    }
    if (stop_requested().load()) {
        return unexpected{std::string("interrupted")};
    }
    if (const auto committed = output->commit(); !committed) {
        return unexpected{committed.error() == EEXIST ? exists_message(j.output)
                                                      : cannot_write(j.output, committed.error())};
    }
    state.bytes += bytes_read(*input);
    return written;
}

void work(batch_state& state)
{
    for (std::uint64_t i = state.next++; i < state.outputs && !stop_requested().load(); i = state.next++) {
        std::string why;
        const auto [of, index] = job_of(state, i);
        std::optional<job_output> output;
        try {
            const std::optional<std::uint64_t> frame =
                of.plan.frames ? std::optional(of.plan.frames->first + index) : std::nullopt;
            output.emplace(job_output{of.plan.output(index), frame});
            if (const auto written = write_one(state, *output); !written) {
                why = written.error();
            } else {
                for (const std::string& note : *written) {
                    tell(state, *output, note);
                }
            }
        } catch (const std::exception& error) {
            why = error.what();
        }
        (why.empty() ? state.frames_written : state.frames_failed) += of.frames;
        if (!why.empty()) {
            ++state.failed;
            if (!stop_requested().load() && output) {
                tell(state, *output, why);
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

// The frames written so far, in gigabytes of input a second.
double gb_per_second(const batch_state& state, double seconds)
{
    return seconds > 0 ? static_cast<double>(state.bytes.load()) / seconds / 1e9 : 0.0;
}

void draw_progress(const batch_state& state, double seconds)
{
    constexpr int bar_width = 30;
    const std::uint64_t total = state.outputs;
    const std::uint64_t done = state.finished.load();
    const int filled = static_cast<int>(bar_width * done / total);
    std::fprintf(stderr, "\r[%-*s] %llu/%llu frames, %.2f GB/s", bar_width, std::string(filled, '#').c_str(),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 gb_per_second(state, seconds));
}

// The outputs of every input: one of each file, or of each frame taken of a
// stream told by its frames' numbers, when the writer writes them apart. A
// stream is looked at here to count its frames, and what it leaves of its
// file told once; a file that is not what the description says is one job,
// failed when it is written, as any other.
std::vector<job> plan_jobs(const std::vector<std::string>& inputs, const batch_options& options,
                           const frame_writer& writer)
{
    std::vector<job> jobs;
    for (const std::string& input : inputs) {
        const std::string extension = writer.extension(input);
        std::optional<frame_stream> stream;  // one told by its frames' numbers
        if (writer.description) {
            if (const auto file = open_stream(input, writer.description); file && file->stream->numbered()) {
                stream = file->stream;
            }
        }
        if (const std::string note = stream ? ignored_bytes(*stream, writer.description->choice) : "";
            !note.empty()) {
            std::fprintf(stderr, "rawframe %s: %s: %s\n", writer.command, frameio::printable(input).c_str(),
                         note.c_str());
        }
        planned_input plan{.input = input, .name = output_name(input, extension), .shown = options.directory};
        if (stream && writer.frames_apart) {
            plan.extension = extension;
            plan.frames = stream->selected;
        }
        const std::uint64_t frames = stream && !writer.frames_apart ? stream->selected.count() : 1;
        jobs.push_back({std::move(plan), frames});
    }
    return jobs;
}

}  // namespace

bool outputs_collide(int directory, const std::vector<planned_input>& plans, const char* command)
{
    const std::vector<output_collision> collisions = find_collisions(directory, plans);
    for (const output_collision& collision : collisions) {
        std::fprintf(stderr, "rawframe %s: %s\n", command, describe(collision).c_str());
    }
    return !collisions.empty();
}
int run_batch(const std::vector<std::string>& inputs, const batch_options& options, const frame_writer& writer)
{
    // Every output is made, checked and renamed in this one directory, however
    // its name is re-pointed meanwhile.
    frameio::unique_fd opened_now;
    if (!options.opened) {
        auto opened = frameio::open_or_make_directory(AT_FDCWD, options.directory.c_str(), frameio::trusted_owners{});
        if (!opened) {
            std::fprintf(stderr, "rawframe %s: %s%s\n", writer.command, frameio::printable(options.directory).c_str(),
                         frameio::after_name(opened.error()).c_str());
            return 1;
        }
        opened_now = std::move(*opened);
    }
    const int directory = options.opened ? options.opened.get() : opened_now.get();
    const std::vector<job> jobs = plan_jobs(inputs, options, writer);
    std::vector<planned_input> plans;
    std::vector<std::uint64_t> first_outputs;
    std::uint64_t outputs = 0;
    std::uint64_t frames = 0;
    for (const job& j : jobs) {
        plans.push_back(j.plan);
        first_outputs.push_back(outputs);
        outputs += j.plan.outputs();
        frames += j.plan.outputs() * j.frames;
    }
    if (outputs_collide(directory, plans, writer.command)) {
        return 2;
    }

    const auto worker_count = static_cast<std::size_t>(std::min<std::uint64_t>(options.jobs, outputs));
    // Frames written side by side share the CPUs between their streams.
    batch_state state{.jobs = jobs,
                      .first_outputs = first_outputs,
                      .outputs = outputs,
                      .options = options,
                      .writer = writer,
                      .directory = directory,
                      .helpers = frameio::helpers_for(static_cast<unsigned>(worker_count), writer.threads_per_frame),
                      .progress_bar = ::isatty(2) == 1};
    frameio::install_stop_handlers(frameio::first_stop_signal::requests_a_stop);

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<std::thread> workers;
    try {
        while (workers.size() < worker_count) {
            workers.emplace_back(work, std::ref(state));
        }
    } catch (const std::exception& error) {
        // Fewer workers still write every frame, only more slowly.
        std::fprintf(stderr, "rawframe %s: started %zu of %zu workers: %s\n", writer.command, workers.size(),
                     worker_count, error.what());
        if (workers.empty()) {
            return 1;
        }
    }
    const auto all_finished = [&] { return state.finished.load() == outputs || stop_requested().load(); };
    while (state.progress_bar && !all_finished()) {
        std::unique_lock lock(state.report_lock);
        draw_progress(state, elapsed());
        state.progressed.wait_for(lock, std::chrono::milliseconds(100), all_finished);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    const double seconds = elapsed();
    const std::uint64_t failed = state.failed.load();
    // Told in frames: a stream written whole is an output of several.
    const std::uint64_t written = state.frames_written.load();
    const std::uint64_t frames_failed = state.frames_failed.load();
    if (state.progress_bar) {
        draw_progress(state, seconds);
        std::fputc('\n', stderr);
    }
    if (stop_requested().load()) {
        std::fprintf(stderr, "rawframe %s: interrupted after %llu of %llu frames\n", writer.command,
                     static_cast<unsigned long long>(written), static_cast<unsigned long long>(frames));
        frameio::die_if_stop_requested();
    }
    std::fprintf(stderr, "%s %llu of %llu frames in %.2f s (%.2f GB/s)%s\n", writer.done,
                 static_cast<unsigned long long>(written), static_cast<unsigned long long>(frames), seconds,
                 gb_per_second(state, seconds),
                 failed > 0 ? (", " + std::to_string(frames_failed) + " failed").c_str() : "");
    return failed > 0 ? 1 : 0;
}

}  // namespace rawframe
