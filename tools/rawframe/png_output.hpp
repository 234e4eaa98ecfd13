#pragma once

// A command's PNG of a frame, written through frameio::output_file: never
// over the frame itself, no more readable than the files it is made from,
// never into another user's link, FIFO or device, and either the earlier
// file or one whole new picture, whatever stops the run.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "rawframe/frames/frame_file.hpp"
#include "frameio/expected.hpp"
#include "rawframe/render/png_writer.hpp"

namespace rawframe {

// Writes one row of the picture; false once writing has failed.
using png_row_writer = std::function<bool(std::span<const std::uint8_t>)>;

// Writes every row of the picture through `write_row`, reading `input` as it
// needs; "" or why reading failed.
using png_drawing = std::function<std::string(const png_row_writer& write_row)>;

// Where a picture goes, and what it is made from beside its frame.
struct png_destination {
    int directory = AT_FDCWD;  // what `name` is relative to: an output directory opened once
    std::string name;
    std::vector<struct stat> also_from{};  // the profile and the sidecar read for it
};

// What went wrong: with the picture ("cannot create: ...", "is the input",
// "cannot write: ...") or, when `reading`, with the frame. When `foreign`,
// another user's object is at the picture's name and `why` follows that
// name: "is another user's link: not followed".
struct png_failure {
    bool reading;
    std::string why;
    bool foreign = false;
};

struct png_written {
    bool to_standard_output;  // the picture went where standard output goes, as with -o /dev/stdout
};

// Writes a `width` x `height` picture of `input` to `destination`, a new file
// or one replaced, a device or a FIFO written directly, through `draw`.
frameio::expected<png_written, png_failure> write_png_output(const png_destination& destination,
                                                             const frame_file& input, std::uint32_t width,
                                                             std::uint32_t height, png_pixels pixels,
                                                             png_content content, const png_drawing& draw);

}  // namespace rawframe
