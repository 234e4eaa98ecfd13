#include "cli/convert_frame.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"
#include "frameio/printable.hpp"
#include "frameio/process/file_identity.hpp"
#include "frameio/process/output_file.hpp"
#include "frameio/process/stop_signals.hpp"
#include "rawformat/frame_geometry.hpp"

namespace raw12to10 {

namespace {

using frameio::unique_fd;

frameio::stream_buffers buffers;  // static: fixed for the run, whatever the stack limit

// Converts the frame into `output`, then closes the input and puts the
// output in place, which may yet find that a write failed.
run_status convert_and_commit(const rawformat::frame_geometry& geometry, unique_fd& input,
                              frameio::output_file& output)
{
    const unsigned helpers = output.in_place() ? 0 : frameio::helpers_for(1);
    switch (frameio::stream_frame(geometry, input.get(), output.fd(), buffers, nullptr, helpers)) {
    case frameio::stream_result::done:
        break;
    case frameio::stream_result::read_failed:
        return run_status::read_failed;
    case frameio::stream_result::write_failed:
    case frameio::stream_result::stopped:           // never asked to stop
    case frameio::stream_result::sample_too_large:  // every 12-bit sample fits 10 bits
        return run_status::write_failed;
    }
    if (!input.close()) {
        return run_status::read_failed;
    }
    if (!output.commit()) {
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
    unique_fd input(::open(input_path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The size comes from the file that was opened and is read, not from its
    // path, which may name another file by now; and a new out.crw is no more
    // readable than the frame.
    struct stat input_status {};
    const bool input_known = input && ::fstat(input.get(), &input_status) == 0;
    // Opened whatever became of the input, and never emptied here: a run
    // refused later must leave an earlier output as it was.
    auto output = frameio::output_file::claim(AT_FDCWD, output_name,
                                              input_known ? frameio::output_sources(&input_status, 1)
                                                          : frameio::output_sources());
    if (!input || !output) {
        return run_status::open_failed;
    }

    struct stat output_status {};
    if (*output && ::fstat(output->get(), &output_status) != 0) {
        return run_status::open_failed;
    }
    if (!input_known) {
        return run_status::size_unavailable;
    }
    // However the input is spelled, writing the output would destroy it.
    if (*output && frameio::same_file(input_status, output_status)) {
        return run_status::input_is_output;
    }
    const auto geometry = rawformat::find_geometry(static_cast<std::uint64_t>(input_status.st_size));
    if (!geometry) {
        return run_status::unknown_size;
    }

    std::fputs("processing ", stdout);
    frameio::print_printable(stdout, input_path);
    std::fflush(stdout);

    frameio::install_stop_handlers(frameio::first_stop_signal::ends_the_run);
    // One thread writes an out.crw written in place or copied into, so that
    // a signal can empty it.
    const frameio::output_rules rules{.sources = frameio::output_sources(&input_status, 1),
                                      .single_writer = true,
                                      .fall_back_in_place = true,
                                      .never = &input_status};
    auto destination = *output ? frameio::output_file::adopt(std::move(*output), AT_FDCWD, output_name, rules)
                               : frameio::output_file::open(AT_FDCWD, output_name, rules);
    if (!destination) {
        return run_status::write_failed;
    }
    return convert_and_commit(*geometry, input, *destination);
}

}  // namespace raw12to10
