#pragma once

// --to NAME[:BITS]: the format of outputs, packed rows of the input's size.

#include <optional>
#include <string>

#include "frameio/expected.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

struct output_choice {
    rawformat::layout packing;
    std::optional<unsigned> bits;  // none: the input's
};

// Today's output when --to is not given: 10-bit msb16le, the .crw frames.
inline constexpr rawformat::pixel_format crw_format{rawformat::layout::msb16le, 10};

// Parses the text of --to, naming it in the message when it is no layout or
// gives bits the layout does not have.
frameio::expected<output_choice, std::string> parse_output_choice(const std::string& text);

// The output's format for an input of `input_bits`, or why it has none
// ("msb has no 16-bit samples; --to msb:BITS gives them").
frameio::expected<rawformat::pixel_format, std::string> output_format(const output_choice& choice,
                                                                      unsigned input_bits);

// The packed output of `input`'s size in `format`, or why its rows cannot
// be whole groups of that format.
frameio::expected<rawformat::frame_layout, std::string> output_layout(const rawformat::frame_layout& input,
                                                                     rawformat::pixel_format format);

}  // namespace rawframe
