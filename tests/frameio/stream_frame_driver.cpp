// Streams one frame of any geometry between two files and prints how the
// stream ended, so that tests can run the stream under a tracer that injects
// faults, or slowed and stopped part way.
//
//   stream_frame_driver WIDTH HEIGHT HELPERS INPUT OUTPUT [STOP_AFTER_MS]
//
// With STOP_AFTER_MS, a timer raises the stop flag from a signal handler, as
// rawframe convert does on Ctrl-C.

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested.store(true); }

const char* name_of(frameio::stream_result result)
{
    switch (result) {
    case frameio::stream_result::done:
        return "done";
    case frameio::stream_result::read_failed:
        return "read failed";
    case frameio::stream_result::write_failed:
        return "write failed";
    case frameio::stream_result::stopped:
        return "stopped";
    case frameio::stream_result::sample_too_large:
        return "sample too large";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT HELPERS INPUT OUTPUT [STOP_AFTER_MS]\n", argv[0]);
        return 2;
    }
    const rawformat::frame_geometry geometry{static_cast<std::uint32_t>(std::atoi(argv[1])),
                                             static_cast<std::uint32_t>(std::atoi(argv[2]))};
    const auto helpers = static_cast<unsigned>(std::atoi(argv[3]));
    frameio::unique_fd input(::open(argv[4], O_RDONLY | O_CLOEXEC));
    frameio::unique_fd output(::open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!input || !output) {
        std::perror("open");
        return 2;
    }
    if (argc == 7) {
        struct sigaction action {};
        action.sa_handler = request_stop;
        ::sigaction(SIGALRM, &action, nullptr);
        const long ms = std::atol(argv[6]);
        const itimerval timer{{0, 0}, {ms / 1000, ms % 1000 * 1000}};
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }

    static frameio::stream_buffers buffers;
    frameio::stream_result result =
        frameio::stream_frame(geometry, input.get(), output.get(), buffers, &stop_requested, helpers);
    if (result == frameio::stream_result::done && !output.close()) {
        result = frameio::stream_result::write_failed;
    }
    std::printf("%s\n", name_of(result));
    return 0;
}
