/*
 * Opens frame files and settles which layout their bytes have. The plain open_frame guesses the
 * layout from the file's size; take_description or take_stream then puts a given description in
 * its place, after checking it against that size. For a stream, the layout is that of one frame at
 * a time, which select_frame moves to another number. What describe prints depends on whether the
 * layout was guessed or described.
 */
#include "rawframe/frames/frame_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "rawframe/frames/frame_description.hpp"

namespace rawframe {

rawformat::frame_layout known_layout(const rawformat::frame_kind& kind)
{
    return {{rawformat::layout::msb16le, kind.bits}, kind.geometry.width, kind.geometry.height, kind.row_length(), 0};
}

// Compares whole layouts, so a frame of known size that has another packing, a padded stride or an
// offset is not a known one.
std::optional<rawformat::frame_kind> known_kind(const rawformat::frame_layout& frame)
{
    for (const rawformat::frame_geometry& geometry : rawformat::known_geometries) {
        for (const unsigned bits : {12u, 10u}) {
            const rawformat::frame_kind kind{geometry, bits};
            if (known_layout(kind) == frame) {
                return kind;
            }
        }
    }
    return std::nullopt;
}

outcome<frame_file> open_frame(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, however long.
    frame_file file;
    file.path = path;
    // O_NOCTTY keeps a terminal opened by mistake from becoming the process's controlling one; it
    // is refused below as not a regular file.
    file.fd = frameio::unique_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0) {
        return fail(system_failure(errno, {}, path));
    }
    if (!S_ISREG(file.status.st_mode)) {
        return fail(file_failure(EINVAL, "not a regular file", path));
    }
    // Once the file is known to be regular, O_NONBLOCK has done its work and is taken off again.
    // The other flags are read first and written back, as F_SETFL replaces the whole set.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
        return fail(system_failure(errno, {}, path));
    }
    // A size that fits no known frame is not a failure here: the layout stays empty, and a
    // description may still supply it.
    const auto kind = rawformat::identify_frame(file.size());
    file.layout = kind ? std::optional(known_layout(*kind)) : std::nullopt;
    return file;
}

outcome<void> take_description(frame_file& file, const std::optional<rawformat::frame_layout>& description)
{
    // Without a description the guess from the size stands, even if it is empty.
    if (!description) {
        return {};
    }
    // resolve_description has made sure that the size exists.
    const std::uint64_t expected = *rawformat::file_size(*description);
    if (file.size() != expected) {
        return fail(invalid("size does not match " + std::to_string(description->width) + "x" +
                                   std::to_string(description->height) + " " + format_name(description->format) +
                                   " (expected " + std::to_string(expected) + " bytes, the file has " +
                            std::to_string(file.size()) + ")"));
    }
    // The description replaces the guess, even where the size also fits a known frame.
    file.layout = description;
    file.described = true;
    return {};
}

outcome<frame_file> open_frame(const std::string& path, const std::optional<rawformat::frame_layout>& description)
{
    auto file = open_frame(path);
    if (!file) {
        return file;
    }
    if (const auto taken = take_description(*file, description); !taken) {
        return fail(taken.error());
    }
    return file;
}

outcome<void> take_stream(frame_file& file, const std::optional<stream_description>& description)
{
    if (!description) {
        return {};
    }
    auto stream = resolve_stream(*description, file.size());
    if (!stream) {
        return fail(stream.error());
    }
    // The stream has to be in place first, since select_frame works out the layout from it.
    file.stream = *stream;
    file.described = true;
    select_frame(file, stream->selected.first);
    return {};
}

outcome<frame_file> open_stream(const std::string& path, const std::optional<stream_description>& description)
{
    auto file = open_frame(path);
    if (!file) {
        return file;
    }
    if (const auto taken = take_stream(*file, description); !taken) {
        return fail(taken.error());
    }
    return file;
}

// Numbers count from 1, and the file must already hold a stream.
void select_frame(frame_file& file, std::uint64_t number) { file.layout = frame_at(*file.stream, number); }

outcome<void> take_frame(frame_file& file, std::uint64_t number)
{
    // The number was planned from the file as it was then; it may have
    // been cut short since.
    if (number > file.stream->frames) {
        return fail(invalid("past the end of a stream of " + frames_of(file.stream->frames) + ", as the file is now"));
    }
    // The selection shrinks to this one frame, so write_converted takes the path for a single
    // frame, which reads the layout set next.
    file.stream->selected = {number, number};
    select_frame(file, number);
    return {};
}

std::string describe(const frame_file& file)
{
    if (!file.layout) {
        return "unknown (" + std::to_string(file.size()) + " bytes)";
    }
    // For a stream, the first frame is described rather than the selected one, so the offset shown
    // is the length of the header and not the place of a later frame.
    const rawformat::frame_layout& frame = file.stream ? file.stream->first : *file.layout;
    const std::string size = std::to_string(frame.width) + " x " + std::to_string(frame.height);
    // A guessed layout comes from known_layout, with an offset of 0 and that kind's own stride, so
    // neither is shown.
    if (!file.described) {
        return std::to_string(frame.format.bits) + "-bit packed " + size;
    }
    return format_name(frame.format) + " " + size + " (stride " + std::to_string(frame.stride) + ", offset " +
           std::to_string(frame.offset) + ")";
}

}  // namespace rawframe
