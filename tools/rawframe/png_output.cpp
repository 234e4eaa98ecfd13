#include "png_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/output_file.hpp"

namespace rawframe {

frameio::expected<png_written, png_failure> write_png_output(const std::string& path, const frame_file& input,
                                                             std::uint32_t width, std::uint32_t height,
                                                             png_pixels pixels, const png_drawing& draw)
{
    // A private frame's picture stays private.
    const frameio::output_rules rules{.new_mode = 0666 & input.status.st_mode, .single_writer = true,
                                      .never = &input.status};
    auto destination = frameio::output_file::open(AT_FDCWD, path.c_str(), rules);
    if (!destination) {
        const int error = destination.error().number;
        return frameio::unexpected{png_failure{
            false, error == EINVAL ? std::string("is the input") : std::string("cannot create: ") + std::strerror(error)}};
    }
    bool written = true;
    std::string read_failure;
    int write_error = 0;
    {
        png_writer png(destination->fd(), width, height, pixels);
        read_failure = draw([&](std::span<const std::uint8_t> row) {
            written = png.write_row(row) && written;
            return written;
        });
        written = read_failure.empty() && png.finish() && written;
        write_error = png.write_error();
    }
    if (!read_failure.empty()) {
        return frameio::unexpected{png_failure{true, read_failure}};
    }
    struct stat picture {};
    struct stat standard_output {};
    const bool to_standard_output = ::fstat(destination->fd(), &picture) == 0 &&
                                    ::fstat(1, &standard_output) == 0 &&
                                    frameio::same_file(picture, standard_output);
    const frameio::expected<void, int> committed = written ? destination->commit() : frameio::expected<void, int>{};
    const int error = !committed ? committed.error() : write_error;
    if (!written || !committed) {
        return frameio::unexpected{
            png_failure{false, std::string("cannot write") + (error != 0 ? std::string(": ") + std::strerror(error) : "")}};
    }
    return png_written{to_standard_output};
}

}  // namespace rawframe
