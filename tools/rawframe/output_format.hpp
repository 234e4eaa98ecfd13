#pragma once

// --to NAME[:BITS]: the format of outputs, packed rows of the input's size.

#include <string>

#include "frameio/expected.hpp"
#include "rawframe/outputs/converted_frames.hpp"

namespace rawframe {

// Parses the text of --to, naming it in the message when it is no layout or
// gives bits the layout does not have.
frameio::expected<output_choice, std::string> parse_output_choice(const std::string& text);

}  // namespace rawframe
