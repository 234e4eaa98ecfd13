#include "cli/convert_frame.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_geometry.hpp"

namespace raw12to10 {

namespace {

using frameio::unique_fd;

frameio::stream_buffers buffers;  // static: fixed for the run, whatever the stack limit

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Empties the output now that the frame is known to be convertible. Devices
// and pipes cannot be truncated and need not be.
bool empty_output(int output, const struct stat& output_status)
{
    return !S_ISREG(output_status.st_mode) || ::ftruncate(output, 0) == 0;
}

// Removes the half-written output after an I/O failure, but only if the name
// still refers to the regular file that this run opened.
void discard_output(const struct stat& output_status)
{
    struct stat now {};
    if (::lstat(output_name, &now) == 0 && S_ISREG(now.st_mode) && same_file(now, output_status)) {
        ::unlink(output_name);
    }
}

// Converts the frame, then closes both files, since a failed write may be
// reported only by the close.
run_status convert_and_close(const rawformat::frame_geometry& geometry, unique_fd& input,
                             unique_fd& output)
{
    switch (frameio::stream_frame(geometry, input.get(), output.get(), buffers)) {
    case frameio::stream_result::done:
        break;
    case frameio::stream_result::read_failed:
        return run_status::read_failed;
    case frameio::stream_result::write_failed:
    case frameio::stream_result::stopped:  // never asked to stop
        return run_status::write_failed;
    }
    if (!input.close()) {
        return run_status::read_failed;
    }
    if (!output.close()) {
        return run_status::write_failed;
    }
    return run_status::converted;
}

}  // namespace

run_status convert_frame(const char* input_path)
{
    if (input_path == nullptr) {
        return run_status::no_argument;
    }
    // Opened for reading and writing although only read: an input the user
    // may not write to is refused, as it always has been.
    unique_fd input(::open(input_path, O_RDWR | O_CLOEXEC));
    // Opened whatever became of the input, and not emptied yet: a run refused
    // later must leave an earlier output as it was.
    unique_fd output(::open(output_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!input || !output) {
        return run_status::open_failed;
    }

    struct stat input_status {};
    struct stat output_status {};
    if (::fstat(input.get(), &input_status) != 0 || ::fstat(output.get(), &output_status) != 0) {
        return run_status::open_failed;
    }
    // However the input is spelled, writing the output would destroy it.
    if (same_file(input_status, output_status)) {
        return run_status::input_is_output;
    }

    struct stat path_status {};
    if (::stat(input_path, &path_status) != 0) {
        return run_status::size_unavailable;
    }
    const auto geometry = rawformat::find_geometry(static_cast<std::uint64_t>(path_status.st_size));
    if (!geometry) {
        return run_status::unknown_size;
    }

    std::printf("processing %s", input_path);
    std::fflush(stdout);

    // Not emptied means still as it was, so there is nothing to discard.
    if (!empty_output(output.get(), output_status)) {
        return run_status::write_failed;
    }
    const run_status status = convert_and_close(*geometry, input, output);
    if (status != run_status::converted) {
        discard_output(output_status);
    }
    return status;
}

}  // namespace raw12to10
