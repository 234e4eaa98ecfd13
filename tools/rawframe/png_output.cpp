/*
 * Draws a PNG through a caller's callback into an output_file and commits it once the drawing,
 * every row and the PNG's end have succeeded. A failure is marked as the frame's or the picture's,
 * so that the caller can name the right file.
 */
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
                                                             png_pixels pixels, png_content content,
                                                             const png_drawing& draw)
{
    // A private frame's picture stays private.
    const frameio::output_rules rules{.new_mode = 0666 & input.status.st_mode, .single_writer = true,
                                      .never = &input.status};
    auto destination = frameio::output_file::open(AT_FDCWD, path.c_str(), rules);
    if (!destination) {
        const int error = destination.error().number;
        // EINVAL stands for the refusal made through `never`; other errors keep their system text.
        const std::string why = error == EINVAL ? "is the input" : std::string("cannot create: ") + std::strerror(error);
        return frameio::unexpected{png_failure{false, why}};
    }
    bool written = true;
    std::string read_failure;
    int write_error = 0;
    {
        // The inner scope destroys the writer, and libpng's state with it, before the commit; its
        // error number has to be read out first.
        png_writer png(destination->fd(), width, height, pixels, content);
        read_failure = draw([&](std::span<const std::uint8_t> row) {
            // One failed row leaves `written` false for good, whatever later rows return.
            written = png.write_row(row) && written;
            return written;
        });
        // After a failed read the PNG is not ended.
        written = read_failure.empty() && png.finish() && written;
        write_error = png.write_error();
    }
    if (!read_failure.empty()) {
        return frameio::unexpected{png_failure{true, read_failure}};
    }
    // If either fstat fails, the picture counts as not going to standard output.
    struct stat picture {};
    struct stat standard_output {};
    const bool to_standard_output = ::fstat(destination->fd(), &picture) == 0 &&
                                    ::fstat(1, &standard_output) == 0 &&
                                    frameio::same_file(picture, standard_output);
    // Without a complete picture the commit is skipped and `committed` holds a success, so the
    // error number then comes from the writer.
    const frameio::expected<void, int> committed = written ? destination->commit() : frameio::expected<void, int>{};
    const int error = !committed ? committed.error() : write_error;
    if (!written || !committed) {
        const std::string why = error != 0 ? std::string("cannot write: ") + std::strerror(error) : "cannot write";
        return frameio::unexpected{png_failure{false, why}};
    }
    return png_written{to_standard_output};
}

}  // namespace rawframe
