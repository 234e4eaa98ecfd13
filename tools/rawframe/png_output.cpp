/*
 * Opens the output under rules drawn from the input, lets the caller's drawing push rows through a
 * png_writer, and commits only when each row and the PNG's end were written. Failures to read the
 * frame are kept apart from failures to write the picture, so that the caller can name the right
 * file.
 */
#include "png_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/output_file.hpp"

namespace rawframe {

frameio::expected<png_written, png_failure> write_png_output(const png_destination& destination,
                                                             const frame_file& input, std::uint32_t width,
                                                             std::uint32_t height, png_pixels pixels,
                                                             png_content content, const png_drawing& draw)
{
    // A private frame's, profile's or sidecar's picture stays private.
    std::vector<struct stat> sources{input.status};
    sources.insert(sources.end(), destination.also_from.begin(), destination.also_from.end());
    // The input's status is given twice: among the sources, and as the file never to be written
    // over, which open reports as EINVAL.
    const frameio::output_rules rules{.sources = sources, .single_writer = true, .never = &input.status};
    auto picture_file = frameio::output_file::open(destination.directory, destination.name.c_str(), rules);
    if (!picture_file) {
        const frameio::output_error& error = picture_file.error();
        if (error.foreign != frameio::foreign_object::none) {
            return frameio::unexpected{png_failure{false, frameio::foreign_refusal(error.foreign), true}};
        }
        const std::string why = error.number == EINVAL ? "is the input"
                                                       : std::string("cannot create: ") + std::strerror(error.number);
        return frameio::unexpected{png_failure{false, why}};
    }
    bool written = true;
    std::string read_failure;
    int write_error = 0;
    {
        png_writer png(picture_file->fd(), width, height, pixels, content);
        read_failure = draw([&](std::span<const std::uint8_t> row) {
            // The row is tried first and then joined with the earlier result, so one failure keeps
            // `written` false to the end.
            written = png.write_row(row) && written;
            return written;
        });
        // After a failed read the PNG is not finished, and `written` becomes false.
        written = read_failure.empty() && png.finish() && written;
        // Taken while the writer still exists; it is destroyed at the end of this block, before
        // the commit.
        write_error = png.write_error();
    }
    if (!read_failure.empty()) {
        // Reported ahead of any write error, and without a commit.
        return frameio::unexpected{png_failure{true, read_failure}};
    }
    struct stat picture {};
    struct stat standard_output {};
    // Compares the open files, not their names, so a redirection to the same file counts too. If
    // either fstat fails, the answer is no.
    const bool to_standard_output = ::fstat(picture_file->fd(), &picture) == 0 &&
                                    ::fstat(1, &standard_output) == 0 &&
                                    frameio::same_file(picture, standard_output);
    // When writing failed, commit is not called and the default value stands for no commit error,
    // which leaves write_error to explain the failure.
    const frameio::expected<void, int> committed = written ? picture_file->commit() : frameio::expected<void, int>{};
    const int error = !committed ? committed.error() : write_error;
    if (!written || !committed) {
        const std::string why = error != 0 ? std::string("cannot write: ") + std::strerror(error) : "cannot write";
        return frameio::unexpected{png_failure{false, why}};
    }
    return png_written{to_standard_output};
}

}  // namespace rawframe
