#pragma once

// The options that describe a headerless frame no size identifies:
// --layout NAME --bits N --size WxH [--stride BYTES] [--offset BYTES], and a
// stream of them: [--frames N] [--frame K[-L]], their text read into the
// library's description and checked there.

#include <optional>
#include <string>

#include "rawframe/failure.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "rawframe/frames/frame_stream.hpp"

namespace rawframe {

// The description's options as typed; none given: frames are known by size.
struct description_arguments {
    std::optional<std::string> layout;
    std::optional<std::string> bits;
    std::optional<std::string> size;
    std::optional<std::string> stride;
    std::optional<std::string> offset;
    std::optional<std::string> frames;
    std::optional<std::string> frame;
};

// The stream described, none when no option was given, or why not, naming
// the option that cannot be: an unknown layout, bits it does not have, a
// size not WIDTHxHEIGHT, what describe_frame refuses, a count of frames
// under 1, or frames not K or K-L from 1 with K up to L.
outcome<std::optional<stream_description>> resolve_description(const description_arguments& arguments);

}  // namespace rawframe
