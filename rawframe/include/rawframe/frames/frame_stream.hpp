#pragma once

// A described file as a stream: whole frames of one layout back to back
// after its header, and the frames a command takes of them. Frame K is the
// description with the header and K - 1 frames before its first row, so that
// whatever reads one frame reads any frame of a stream unchanged.

#include <cstdint>
#include <optional>
#include <string>

#include "rawframe/failure.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// Frames `first` to `last`, numbered from 1.
struct frame_range {
    std::uint64_t first = 1;
    std::uint64_t last = 1;

    std::uint64_t count() const { return last - first + 1; }
};

// What the user says of a stream, each part with its name for messages
// ("--frames '3'"): the frames it is to hold, and the frames taken.
struct stream_choice {
    std::optional<std::uint64_t> frames;
    std::string frames_name{};
    std::optional<frame_range> selected;
    std::string selected_name{};
};

// A stream as the user describes it: its first frame, and the choice.
struct stream_description {
    rawformat::frame_layout frame;
    stream_choice choice{};
};

struct frame_stream {
    rawformat::frame_layout first;  // frame 1
    std::uint64_t frame_bytes = 0;  // from one frame's first row to the next's
    std::uint64_t frames = 1;       // whole frames taken as the stream
    std::uint64_t ignored = 0;      // bytes after them, with --frames fewer than the file holds
    frame_range selected;           // the frames a command takes
    bool chosen = false;            // the user chose a count or frames

    // Whether its frames are told and named by their numbers: more than one,
    // or any the user chose; a single frame described is told as ever.
    bool numbered() const { return frames > 1 || chosen; }
};

// "1 frame", "3 frames".
std::string frames_of(std::uint64_t count);

// Frame `number` (from 1) of `stream`.
rawformat::frame_layout frame_at(const frame_stream& stream, std::uint64_t number);

// The stream that a file of `file_bytes` bytes described as `description`
// is, or why it is none: no whole frame ("size does not match 64x4 msb
// 12-bit (expected 388 bytes, the file has 100)"), a tail that is not a
// whole frame ("... holds 3 whole frames and 1000 bytes more"), more frames
// chosen than it holds, or frames selected past its end.
outcome<frame_stream> resolve_stream(const stream_description& description, std::uint64_t file_bytes);

// What a stream leaves of its file, to tell on standard error: "warning:
// --frames '3' takes 3 frames; the 1000 bytes after them are ignored"; empty
// when it takes the whole file.
std::string ignored_bytes(const frame_stream& stream, const stream_choice& choice);

}  // namespace rawframe
