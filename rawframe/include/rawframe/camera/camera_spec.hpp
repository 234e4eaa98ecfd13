#pragma once

// The camera facts as given, each a typed value, whoever gave it: an option's
// or a profile's text once read (camera_text.hpp), or a Python argument's
// value as it is. Each value carries how a message names it, so that a
// refusal reads the same whoever gave the value. The checks here are of the
// values alone: ranges, black below white, a matrix invertible once rounded,
// printable names and the depth of the levels.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rawformat/frame_layout.hpp"
#include "rawframe/camera/camera_facts.hpp"
#include "rawframe/failure.hpp"

namespace rawframe {

// How messages name a value: by its origin and the text the user typed,
// "--white '70000'" or "white_level '70000'", or for a profile's value by
// its file, line and key alone, "cam.profile:4: white", never its text.
struct value_name {
    std::string whole;
    // Each item of a list: its text, "'nan'", or its place in a profile's
    // list, "number 5".
    std::vector<std::string> items{};
    // For a profile's or a sidecar's value its file and line, "cam.profile:4";
    // empty for any other.
    std::string profile_line{};
};

// The name of the value `text`, typed at `origin` ("--white", "white_level"),
// whose list items are `items`.
value_name typed_name(const std::string& origin, const std::string& text, const std::vector<std::string>& items = {});

template <typename Value>
struct given {
    Value value;
    value_name name;
};

// Seconds as an exact fraction, 1/125 as given; or as a number, taken as
// the shortest decimal that reads back as it (6.25e-05 is 0.0000625, 1/16000).
struct seconds_fraction {
    std::uint64_t numerator;
    std::uint64_t denominator;
};
using exposure_seconds = std::variant<seconds_fraction, double>;

// Each fact given, or none. Whole numbers are wider than any fact takes and
// lists as long as given, so that the checks own every range and count; a
// pattern or a time is none when its text names none, so that the checks
// tell every refusal in the order of the keys.
struct camera_spec {
    std::optional<given<std::optional<cfa_pattern>>> cfa{};
    std::optional<given<std::vector<std::int64_t>>> black{};  // one level, or four: one per site, row by row
    std::optional<given<std::int64_t>> white{};
    std::optional<given<std::int64_t>> levels_bits{};        // the depth the levels are given at
    std::optional<given<std::vector<double>>> color_matrix{};  // nine numbers, XYZ -> camera, row by row
    std::optional<given<std::vector<double>>> neutral{};       // camera R, G, B of a neutral gray
    std::optional<given<std::string>> make{};
    std::optional<given<std::string>> model{};
    std::optional<given<std::optional<capture_time>>> time{};
    std::optional<given<std::int64_t>> iso{};
    std::optional<given<exposure_seconds>> exposure{};
    std::optional<given<double>> f_number{};
    std::optional<given<double>> focal_length{};  // millimetres
    std::optional<given<std::string>> lens{};
    std::optional<given<std::optional<seconds_fraction>>> fps{};  // none when its text is no fraction
};

// `under` with each fact `over` gives replaced by `over`'s.
camera_spec overridden(camera_spec under, const camera_spec& over);

// The facts as given, checked; each absent one takes its default per frame.
struct camera_choices {
    cfa_pattern cfa = cfa_pattern::rggb;
    std::vector<std::uint32_t> black;  // none (0), one, or four, one per site, row by row
    std::optional<std::uint32_t> white;
    std::array<double, 9> color_matrix = srgb_color_matrix;
    std::optional<std::array<double, 3>> neutral;
    std::optional<std::string> make;
    std::optional<std::string> model;
    // The depth each level is given at; none: the frame's own.
    std::optional<unsigned> black_bits;
    std::optional<unsigned> white_bits;
    std::optional<capture_time> time;     // none: the frame file's modification time
    exposure_facts exposure;
    std::optional<frame_rate> fps;        // none: the frames of a stream are not timed apart
    // The profile lines of the levels, for messages; empty when not from a profile.
    std::string black_line;
    std::string white_line;
    // The facts as given, kept so that a frame's sidecar can go between
    // them; filled by choose_camera.
    camera_spec from_profile;
    camera_spec from_command_line;
    // The status of the profile read, if any: nothing made with its facts is
    // more readable than it.
    std::optional<struct stat> profile_status;
};

// Checks each fact alone, also one that another source overrides: a known
// pattern; one level or four, whole, white from 1 to the largest sample of
// the depth `levels_bits` gives, else `deepest_bits` (the deepest frame the
// run may see), which is 10, 12, 14 or 16; the time and exposure facts
// within the ranges of capture_facts.hpp; a frame rate from 1 to 1000
// frames a second; nine numbers from -1000 to 1000
// forming an invertible matrix once rounded to what a DNG stores; three
// neutral values from 0.001 to 1000; names of printable characters, kept
// without the space around them. A failure names the value. Facts are
// checked in the order of their keys (bits first), and the first refused is
// told.
outcome<void> check_each_fact(const camera_spec& spec, unsigned deepest_bits);

// The choices the facts make: each checked as check_each_fact does, then
// black below white where both are at one depth, and below the largest
// sample of its depth. The matrix chosen is the rounded one, so that
// previews and DNG files use the same.
outcome<camera_choices> check_camera(const camera_spec& spec, unsigned deepest_bits = 12);

// The run's choices: `command_line`'s facts (or write_dng's) over
// `profile`'s, checked as check_camera does, both kept for the frames'
// sidecars to go between.
outcome<camera_choices> choose_camera(const camera_spec& profile, const camera_spec& command_line,
                                      unsigned deepest_bits);

// Everything about the camera for one frame, defaults filled in.
struct camera_settings {
    cfa_pattern cfa;
    std::vector<std::uint32_t> black;  // one level, or four, one per site of the pattern, row by row
    std::uint32_t white;               // default: the frame's largest sample, 2^bits - 1
    std::array<double, 9> color_matrix;  // XYZ -> camera, row by row
    std::array<double, 3> neutral;       // camera R, G, B of a neutral gray; default 1, 1, 1
    std::string make;                    // default: "rawframe"
    std::string model;                   // default: "4480x3348 12-bit" for that frame
    std::optional<capture_time> time{};  // none: the DNG states no date
    exposure_facts exposure{};
    // The rate of the stream the frame is of, and the frame's place in it
    // (stream_times.hpp); none when no rate is given.
    std::optional<frame_rate> fps{};
    std::optional<time_code> code{};
    // Whether the frame's own samples decide them, none being given: the
    // white level where they pile up (render/clipping_level.hpp), the
    // neutral their average colour (render/frame_findings.hpp).
    bool white_from_frame = false;
    bool neutral_from_frame = false;

    // The black level of the site at column x, row y of the frame.
    std::uint32_t black_at(std::uint32_t x, std::uint32_t y) const
    {
        return black.size() == 4 ? black[(y % 2) * 2 + x % 2] : black.front();
    }
};

// Where a frame's white balance comes from: the neutral given, else the
// frame's own (the default); the frame's own whatever is given; or the
// neutral given, else 1, 1, 1, the frame never asked.
enum class white_balance { neutral, gray_world, none };

// By its name, "neutral", "gray-world" or "none"; none for any other.
std::optional<white_balance> parse_white_balance(std::string_view name);

// `camera` with its neutral from where `balance` says.
camera_settings balanced(camera_settings camera, white_balance balance);

// The settings for `frame`, whose size names the model by default, the
// levels scaled to its depth: doubled for each bit more, halved and rounded
// down for each bit fewer, as dropping bits does. Fails, saying why, when a
// level does not fit the frame's bit depth.
frameio::expected<camera_settings, std::string> settings_for(const camera_choices& choices,
                                                             const rawformat::frame_layout& frame);

}  // namespace rawframe
