/*
 * Fills in, from a frame's own counts, the white level and neutral that the camera settings leave
 * to be found. The white level comes first, because the neutral is worked out with the clipping
 * point it gives. with_findings lays what was found over a copy of the settings, and
 * describe_findings puts the same findings into words.
 */
#include "rawframe/render/frame_findings.hpp"

#include <algorithm>
#include <cstdio>

namespace rawframe {

namespace {

// To two places, 1 as "1" (the neutral's largest is 1), and one under a
// tenth to two figures, so that no factor kept reads as 0.
std::string factor_text(double factor)
{
    // 0.5 gives "0.50", 0.999 rounds to "1.00" and so gives "1", and 0.0042 stays "0.0042" where
    // two places would give "0.00".
    char text[32];
    std::snprintf(text, sizeof text, factor < 0.1 ? "%.2g" : "%.2f", factor);
    return std::string(text) == "1.00" ? "1" : text;
}

}  // namespace

frame_findings find_in_frame(const camera_settings& camera, const top_levels& levels, const unclipped_totals& cells,
                             unsigned cell)
{
    frame_findings found;
    if (camera.white_from_frame) {
        // The highest site's black stands for the whole pattern; the list must not be empty, since
        // its largest entry is dereferenced.
        const std::uint32_t black = *std::max_element(camera.black.begin(), camera.black.end());
        found.white = levels.pile_up(black);
    }
    if (camera.neutral_from_frame) {
        // found.neutral is still empty here, so this changes the white level at most.
        const camera_settings clipping = with_findings(camera, found);
        found.neutral = cells.neutral(cell_map(camera.cfa, camera_levels(clipping), cell),
                                      static_cast<rawformat::sample>(clipping.white));
    }
    return found;
}

camera_settings with_findings(camera_settings camera, const frame_findings& found)
{
    // An empty finding leaves the caller's value in place.
    camera.white = found.white.value_or(camera.white);
    camera.neutral = found.neutral.value_or(camera.neutral);
    return camera;
}

std::vector<std::string> describe_findings(const frame_findings& found)
{
    std::vector<std::string> text;
    if (found.white) {
        text.push_back("white level " + std::to_string(*found.white) + " found where the samples pile up");
    }
    if (found.neutral) {
        const rgb& n = *found.neutral;
        text.push_back("white balance estimated from the frame: " + factor_text(n[0]) + "," + factor_text(n[1]) +
                       "," + factor_text(n[2]));
    }
    return text;
}

}  // namespace rawframe
