#pragma once

// The camera facts as text: a profile's `key = value` lines, and the values
// of those lines and of the options of the same names, read into a
// camera_spec. A value that does not read as its key's form is given on as
// one the checks of camera_spec.hpp refuse: a number as NaN or -1, since
// their message also states the range, which may depend on other facts; a
// pattern or a time as none. The checks then tell the first refused in the
// order of the keys, whether its text or its value was wrong.

#include <map>
#include <string>
#include <string_view>

#include "rawframe/camera/camera_spec.hpp"
#include "rawframe/failure.hpp"

namespace rawframe {

// One value as the user gave it, and where, for messages: "--white" or
// "cam.profile:4: white".
struct given_value {
    std::string text;
    std::string origin;
    // For a profile's value its file and line, "cam.profile:4", and messages
    // leave out its text; empty for an option, whose text the user typed.
    std::string profile_line{};
};

// Keyed by camera_keys' keys (camera_options.hpp).
using camera_values = std::map<std::string, given_value>;

// Parses the text of a profile named `name`. Fails on a malformed line, or
// an unknown or repeated key, saying which line.
outcome<camera_values> parse_profile(std::string_view text, const std::string& name);

// Reads `value`, given for `key`, into its fact of `spec`. Lists take commas,
// spaces or both between their numbers; the exposure is 1/125 or 0.008.
void read_camera_value(std::string_view key, const given_value& value, camera_spec& spec);

// Reads each of `values` into a spec.
camera_spec read_camera_values(const camera_values& values);

}  // namespace rawframe
