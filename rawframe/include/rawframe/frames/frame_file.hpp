#pragma once

// Opening a frame file for reading and telling what it is: the frame its
// description says, or the known frame of its size.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "rawframe/failure.hpp"
#include "rawframe/frames/frame_stream.hpp"
#include "frameio/file_io.hpp"
#include "rawformat/frame_kind.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

struct frame_file {
    std::string path;  // as the user named it
    frameio::unique_fd fd;
    struct stat status {};
    // Where the rows of the frame read lie; none: undescribed, and a size no
    // known frame has. Of a stream, the frame select_frame chose.
    std::optional<rawformat::frame_layout> layout;
    bool described = false;  // by the command line, not known by its size
    std::optional<frame_stream> stream;  // when taken as one

    std::uint64_t size() const { return static_cast<std::uint64_t>(status.st_size); }
};

// A known frame as a layout: its msb16le rows packed from the file's start.
rawformat::frame_layout known_layout(const rawformat::frame_kind& kind);

// The known frame that `frame` lays out exactly, if any.
std::optional<rawformat::frame_kind> known_kind(const rawformat::frame_layout& frame);

// Opens `path` for reading, refusing anything but a regular file (a FIFO or
// a device would block or never end), and tells its frame by its size. On
// failure, why: the system's reason, or that it is no regular file.
outcome<frame_file> open_frame(const std::string& path);

// Makes `file` the frame `description` gives, when given, refusing a file
// of another size: "size does not match 4056x3040 mipi 12-bit (expected
// 18580480 bytes, the file has 100)".
outcome<void> take_description(frame_file& file, const std::optional<rawformat::frame_layout>& description);

// Both: the file opened as the frame described, or known by its size.
outcome<frame_file> open_frame(const std::string& path, const std::optional<rawformat::frame_layout>& description);

// Makes `file` the stream `description` gives, when given, its first frame
// selected to be read; or why its size makes no such stream (resolve_stream).
outcome<void> take_stream(frame_file& file, const std::optional<stream_description>& description);

// Both: the file opened as the stream described, or known by its size.
outcome<frame_file> open_stream(const std::string& path, const std::optional<stream_description>& description);

// Makes frame `number` of `file`'s stream the one its layout reads.
void select_frame(frame_file& file, std::uint64_t number);

// Makes frame `number` alone the one `file`'s stream selects, and reads;
// fails when the stream, as the file now is, ends before it.
outcome<void> take_frame(frame_file& file, std::uint64_t number);

// "12-bit packed 4480 x 3348" for a known frame, "mipi 12-bit 4056 x 3040
// (stride 6112, offset 0)" for a described one (of a stream, its first
// frame's offset, the header), or "unknown (123 bytes)".
std::string describe(const frame_file& file);

}  // namespace rawframe
