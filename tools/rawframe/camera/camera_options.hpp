#pragma once

// The camera facts a frame does not carry: its colour filter pattern, black
// and white levels, colour matrix, white balance and names. The user gives
// them as options, or as `key = value` lines in a profile file:
//
//   # lines like these; blank lines and text after # are ignored
//   cfa = GRBG                 # RGGB, BGGR, GRBG or GBRG: the top-left 2 x 2 sites, row by row
//   black = 64                 # one level, or four: one per site of the 2 x 2 pattern, row by row
//   white = 4000               # at most the frame's largest sample
//   color-matrix = 1.2,-0.3,0, -0.1,1.1,0, 0,-0.2,0.9   # XYZ -> camera, row by row
//   neutral = 0.5, 1, 0.7      # the camera's R, G, B for a neutral gray
//   make = Example
//   model = Model 1
//
// Lists take commas, spaces or both between their numbers. Options given on
// the command line override the profile's.
//
// The steps: add_camera_options() collects the text while CLI11 parses;
// load_camera_choices() reads the profile, merges and validates everything
// that does not depend on the frame (a failure is a usage error); then
// settings_for() fills in the defaults for one frame.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rawformat/frame_kind.hpp"

namespace CLI {
class App;
}

namespace rawframe {

enum class cfa_pattern { rggb, bggr, grbg, gbrg };

// The colour of each site of the 2 x 2 pattern, row by row, as DNG's
// CFAPattern codes it: 0 red, 1 green, 2 blue.
std::array<std::uint8_t, 4> cfa_colours(cfa_pattern pattern);
// "RGGB" and so on.
std::string_view cfa_name(cfa_pattern pattern);
// Accepts the names above in either case.
std::optional<cfa_pattern> parse_cfa(std::string_view name);

// XYZ (D65) -> linear sRGB, row by row: the colour matrix of a camera whose
// RGB is linear sRGB.
inline constexpr std::array<double, 9> srgb_color_matrix{
    3.2404542, -1.5371385, -0.4985314,  //
    -0.9692660, 1.8760108,  0.0415560,  //
    0.0556434,  -0.2040259, 1.0572252,
};

// One value as the user gave it, and where, for messages: "--white" or
// "cam.profile:4: white".
struct given_value {
    std::string text;
    std::string origin;
};

// The profile keys: cfa, black, white, color-matrix, neutral, make, model.
using camera_values = std::map<std::string, given_value>;

// What CLI11 fills in: the profile's path and the options given.
struct camera_arguments {
    std::string profile;  // empty: no profile
    camera_values given;  // from the command line
};

// Adds --cfa, --black, --white, --color-matrix, --neutral, --make, --model
// and --profile to `command`, each recording its text in `arguments`.
void add_camera_options(CLI::App& command, camera_arguments& arguments);

// The facts as given, checked; each absent one takes its default per frame.
struct camera_choices {
    cfa_pattern cfa = cfa_pattern::rggb;
    std::vector<std::uint32_t> black;  // none (0), one, or four, one per site, row by row
    std::optional<std::uint32_t> white;
    std::array<double, 9> color_matrix = srgb_color_matrix;
    std::array<double, 3> neutral{1, 1, 1};
    std::optional<std::string> make;
    std::optional<std::string> model;
};

// Parses the text of a profile named `name`. On a malformed line, or an
// unknown or repeated key, returns nothing and says why in `error`, with the
// line number.
std::optional<camera_values> parse_profile(std::string_view text, const std::string& name, std::string& error);

// Parses and checks each value: a known pattern; whole levels with black
// below white and white within 12 bits; nine numbers from -1000 to 1000
// forming an invertible matrix; three neutral values from 0.001 to 1000;
// names of printable characters. On failure returns nothing, with `error` naming the value.
std::optional<camera_choices> parse_camera_values(const camera_values& values, std::string& error);

// Reads the profile if there is one, lets the command line override it and
// parses the result. Every failure is the user's, so a usage error.
std::optional<camera_choices> load_camera_choices(const camera_arguments& arguments, std::string& error);

// Everything about the camera for one frame, defaults filled in.
struct camera_settings {
    cfa_pattern cfa;
    std::vector<std::uint32_t> black;  // one level, or four, one per site of the pattern, row by row
    std::uint32_t white;               // default: the frame's largest sample, 2^bits - 1
    std::array<double, 9> color_matrix;  // XYZ -> camera, row by row
    std::array<double, 3> neutral;       // camera R, G, B of a neutral gray
    std::string make;                    // default: "rawframe"
    std::string model;                   // default: "4480x3348 12-bit" for that frame

    // The black level of the site at column x, row y of the frame.
    std::uint32_t black_at(std::uint32_t x, std::uint32_t y) const
    {
        return black.size() == 4 ? black[(y % 2) * 2 + x % 2] : black.front();
    }
};

// The settings for a frame of `kind`. Fails, saying why in `error`, when a
// level does not fit the frame's bit depth.
std::optional<camera_settings> settings_for(const camera_choices& choices, const rawformat::frame_kind& kind,
                                            std::string& error);

}  // namespace rawframe
