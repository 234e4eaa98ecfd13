#pragma once

// The time of each frame of a stream shot at a known rate: frame K lies
// (K - 1) / rate seconds after the first, reckoned exactly however far in.

#include <cstdint>

#include "rawframe/camera/camera_spec.hpp"
#include "rawframe/failure.hpp"

namespace rawframe {

// `camera`, the settings of a stream's frames, as those of frame `number`
// (from 1). With a rate: its time code, counting whole frames at the rate
// rounded up (30 a second at 30000/1001) without dropping any, from
// 00:00:00:00 and round again after 24 hours, when that is at most 30; and
// its date, when it has
// one, moved on by its time into the stream, the decimals of the second to
// the millisecond, cut rather than rounded so that the date names the
// second the frame lies in. Unchanged without a rate. Fails, an invalid
// failure, when the date would pass the year 9999.
outcome<camera_settings> at_stream_frame(camera_settings camera, std::uint64_t number);

}  // namespace rawframe
