#pragma once

// A frame converted to packed rows of another format, of the input's size:
// the format chosen, the output's layout and extension, and the conversion
// streamed from the input file to the output.

#include <atomic>
#include <optional>
#include <string>

#include "frameio/frame_stream.hpp"
#include "rawframe/failure.hpp"
#include "rawframe/frames/frame_file.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// The format asked for: a layout, and bits unless the input's will do.
struct output_choice {
    rawformat::layout packing;
    std::optional<unsigned> bits;  // none: the input's
};

// The output when no format is asked for: 10-bit msb16le, the .crw frames.
inline constexpr rawformat::pixel_format crw_format{rawformat::layout::msb16le, 10};

// The output's format for an input of `input_bits`, or why it has none
// ("msb has no 16-bit samples; --to msb:BITS gives it 10, 12 or 14 bits").
outcome<rawformat::pixel_format> output_format(const output_choice& choice, unsigned input_bits);

// The packed output of `input`'s size in `format`, or why its rows cannot
// be whole groups of that format.
outcome<rawformat::frame_layout> output_layout(const rawformat::frame_layout& input, rawformat::pixel_format format);

// The output of a frame laid out as `from`, converted to `to` or, without
// it, a 12-bit frame to the 10-bit one; or why it has none.
outcome<rawformat::frame_layout> converted_layout(const rawformat::frame_layout& from,
                                                  const std::optional<output_choice>& to);

// The extension of `input`'s converted output: ".crw" for the 10-bit
// msb16le frames, ".raw" for any other. The input's depth, when `to` leaves
// the bits to it, is `described_bits` (the description's) or, without them,
// its size's.
std::string converted_extension(const std::string& input, std::optional<unsigned> described_bits,
                                const std::optional<output_choice>& to);

// A stream's result as a failure: "read error", "interrupted", or for a
// failed write, "write error: " and the reason errno gives.
outcome<void> stream_outcome(frameio::stream_result result);

// Streams `input` (positioned anywhere) converted to `to` into `output`, a
// new empty file, with `helpers` threads beside this one, stopping after
// the chunks under way when `stop` becomes true: the frame it reads or, of
// a stream with more than one frame selected, each of them, one after
// another, a stream in `to`'s format.
outcome<void> write_converted(const frame_file& input, const rawformat::frame_layout& to, int output,
                              const std::atomic<bool>& stop, unsigned helpers);

}  // namespace rawframe
