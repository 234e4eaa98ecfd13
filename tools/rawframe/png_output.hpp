#pragma once

// A command's PNG of a frame, written through frameio::output_file: never
// over the frame itself, as private as the frame, and either the earlier
// file or one whole new picture, whatever stops the run.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "frame_file.hpp"
#include "frameio/expected.hpp"
#include "render/png_writer.hpp"

namespace rawframe {

// Writes one row of the picture; false once writing has failed.
using png_row_writer = std::function<bool(std::span<const std::uint8_t>)>;

// Writes every row of the picture through `write_row`, reading `input` as it
// needs; "" or why reading failed.
using png_drawing = std::function<std::string(const png_row_writer& write_row)>;

// What went wrong: with the picture ("cannot create: ...", "is the input",
// "cannot write: ...") or, when `reading`, with the frame.
struct png_failure {
    bool reading;
    std::string why;
};

struct png_written {
    bool to_standard_output;  // the picture went where standard output goes, as with -o /dev/stdout
};

// Writes a `width` x `height` picture of `input` to `path`, a new file or one
// replaced, a device or a FIFO written directly, through `draw`.
frameio::expected<png_written, png_failure> write_png_output(const std::string& path, const frame_file& input,
                                                             std::uint32_t width, std::uint32_t height,
                                                             png_pixels pixels, png_content content,
                                                             const png_drawing& draw);

}  // namespace rawframe
