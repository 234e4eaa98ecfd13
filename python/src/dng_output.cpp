#include "dng_output.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "rawframe/dng/dng_writer.hpp"
#include "frame_arguments.hpp"
#include "frame_writing.hpp"
#include "frameio/process/output_file.hpp"
#include "os_errors.hpp"
#include "output_directory.hpp"
#include "output_errors.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

// The samples as the u16le frame rawframe dng would read, in a sealed
// memory file: nothing can change it while it is read.
struct sample_file {
    frameio::unique_fd fd;
    frame_write_failure failure;
};

sample_file samples_in_memory(const rawformat::frame_layout& frame, std::span<const rawformat::sample> samples)
{
    sample_file file{frameio::unique_fd(::memfd_create("rawformat samples", MFD_CLOEXEC | MFD_ALLOW_SEALING)), {}};
    if (!file.fd) {
        file.failure.number = errno;
        return file;
    }
    file.failure = write_frame(file.fd.get(), frame, samples);
    if (!file.failure.failed() &&
        (::fcntl(file.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
         ::lseek(file.fd.get(), 0, SEEK_SET) != 0)) {
        file.failure.number = errno;
    }
    return file;
}

}  // namespace

dng_samples dng_samples_of(const py::handle& samples, const py::handle& bits)
{
    py::array given = checked_array(samples, py::dtype::of<rawformat::sample>(), -1, -1, false, "samples");
    const rawformat::frame_layout frame = describe_frame(py::str("u16le"), bits, py::int_(given.shape(1)),
                                                         py::int_(given.shape(0)), py::none(), py::int_(0));
    if (const auto rows = rawframe::dng_rows(frame); !rows) {
        throw py::value_error(rows.error());
    }
    return {std::move(given), frame};
}

void write_dng_output(const py::handle& path, const output_directory& directory, const std::string& name,
                      const dng_samples& samples, const rawframe::camera_settings& settings,
                      const std::vector<struct stat>& made_from)
{
    const rawformat::frame_layout& frame = samples.frame;
    const std::span source(static_cast<const rawformat::sample*>(samples.array.data()),
                           std::size_t{frame.width} * frame.height);
    sample_file input;
    std::optional<frameio::output_error> open_failure;
    frameio::expected<rawframe::dng_findings, std::string> written{rawframe::dng_findings{}};
    int commit_failure = 0;
    without_gil([&] {
        input = samples_in_memory(frame, source);
        if (!input.failure.failed()) {
            auto output = frameio::output_file::open(directory.fd(), name.c_str(), {.sources = made_from});
            if (!output) {
                open_failure = output.error();
            } else if (written = rawframe::write_dng(frame, settings, "rawframe " RAWFRAME_VERSION, input.fd.get(),
                                                     output->fd());
                       written) {
                const auto committed = output->commit();
                commit_failure = committed ? 0 : committed.error();
            }
        }
    });
    if (!input.failure.sample_above.empty()) {
        throw py::value_error(input.failure.sample_above);
    }
    if (input.failure.number != 0) {
        throw_os_error(input.failure.number, std::string("cannot hold the samples in memory: ") +
                                                 std::strerror(input.failure.number), path);
    }
    if (open_failure) {
        throw_open_error(*open_failure, name, path);
    }
    if (!written) {
        // "write error: No space left on device", "read error" or "too large".
        const std::string& why = written.error();
        const std::string write_error = "write error: ";
        if (why.starts_with(write_error)) {
            throw_os_error(errno_of_reason(why.substr(write_error.size())), why, path);
        }
        if (why == "read error") {
            throw_os_error(EIO, why, path);
        }
        throw py::value_error(why);
    }
    if (commit_failure != 0) {
        throw_commit_error(commit_failure, path);
    }
}

}  // namespace rawformat_python
