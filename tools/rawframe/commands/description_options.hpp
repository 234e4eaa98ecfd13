#pragma once

// The options that describe a headerless frame no size identifies:
// --layout NAME --bits N --size WxH [--stride BYTES] [--offset BYTES], their
// text read into the library's description and checked there.

#include <optional>
#include <string>

#include "rawframe/failure.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// The description's options as typed; none given: frames are known by size.
struct description_arguments {
    std::optional<std::string> layout;
    std::optional<std::string> bits;
    std::optional<std::string> size;
    std::optional<std::string> stride;
    std::optional<std::string> offset;
};

// The frame described, none when no option was given, or why not, naming
// the option that cannot be: an unknown layout, bits it does not have, a
// size not WIDTHxHEIGHT, or what describe_frame refuses.
outcome<std::optional<rawformat::frame_layout>> resolve_description(const description_arguments& arguments);

}  // namespace rawframe
