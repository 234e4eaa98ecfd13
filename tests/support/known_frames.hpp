#pragma once

// The two frame geometries the tools know, by the names the tests give them.

#include "rawformat/frame_geometry.hpp"

namespace test_support {

inline constexpr rawformat::frame_geometry small_frame = rawformat::known_geometries[0];
inline constexpr rawformat::frame_geometry large_frame = rawformat::known_geometries[1];

}  // namespace test_support
