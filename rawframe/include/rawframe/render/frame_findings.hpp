#pragma once

// What a frame's own samples tell of its camera where nothing was given:
// the level it clips at, where its samples pile up (clipping_level.hpp), and
// its white balance, the average colour of the cells below that level, as
// the gray world has it. Every writer and renderer finds them by these
// rules, each from the samples it reads: the DNG's neutral from its
// preview's blocks, rawframe preview's from every cell.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rawframe/camera/camera_spec.hpp"
#include "rawframe/render/clipping_level.hpp"
#include "rawframe/render/colour_rendering.hpp"

namespace rawframe {

struct frame_findings {
    std::optional<std::uint32_t> white;
    std::optional<rgb> neutral;
};

// What `levels` (of the frame's samples) and `cells` (cells of `cell` x
// `cell` of them) tell for `camera`, each only where the camera leaves it
// to the frame.
frame_findings find_in_frame(const camera_settings& camera, const top_levels& levels, const unclipped_totals& cells,
                             unsigned cell);

// `camera` with what was found.
camera_settings with_findings(camera_settings camera, const frame_findings& found);

// What was found, said for the user: "white level 65520 found where the
// samples pile up", "white balance estimated from the frame: 0.60,1,0.47";
// none when nothing was.
std::vector<std::string> describe_findings(const frame_findings& found);

}  // namespace rawframe
