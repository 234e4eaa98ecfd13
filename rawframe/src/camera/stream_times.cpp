#include "rawframe/camera/stream_times.hpp"

#include <cstdio>
#include <limits>

#include "camera/capture_facts.hpp"

namespace rawframe {

namespace {

// A time code's two digits of frames count at most 30 into a second; at a
// faster rate two frames would share one, so there is none.
std::optional<time_code> code_of(const frame_rate& rate, std::uint64_t frames_before)
{
    const std::uint64_t nominal = (rate.frames + rate.seconds - 1) / rate.seconds;
    if (nominal > 30) {
        return std::nullopt;
    }
    const std::uint64_t seconds = frames_before / nominal;
    return time_code{static_cast<unsigned>(seconds / 3600 % 24), static_cast<unsigned>(seconds / 60 % 60),
            static_cast<unsigned>(seconds % 60), static_cast<unsigned>(frames_before % nominal)};
}

}  // namespace

outcome<camera_settings> at_stream_frame(camera_settings camera, std::uint64_t number)
{
    if (!camera.fps) {
        return camera;
    }
    const frame_rate rate = *camera.fps;
    const std::uint64_t before = number - 1;
    camera.code = code_of(rate, before);
    if (!camera.time) {
        return camera;
    }
    // before * seconds / frames in parts that stay within 64 bits: the
    // remainder and both parts of the rate are within 31 bits.
    const std::uint64_t whole_rates = before / rate.frames;
    const std::uint64_t rest = before % rate.frames * rate.seconds;
    const std::uint64_t fraction = rest % rate.frames;
    const std::uint64_t whole_seconds = rest / rate.frames;
    const std::optional<capture_time> later =
        whole_rates > (std::numeric_limits<std::uint64_t>::max() - whole_seconds) / rate.seconds
            ? std::nullopt
            : seconds_later(*camera.time, whole_rates * rate.seconds + whole_seconds);
    if (!later) {
        const std::string per = rate.seconds == 1 ? "" : "/" + std::to_string(rate.seconds);
        return fail(invalid("frame " + std::to_string(number) + " of the stream, at the rate " +
                            std::to_string(rate.frames) + per + ", is dated past the year 9999"));
    }
    char milliseconds[4];
    std::snprintf(milliseconds, sizeof milliseconds, "%03u", static_cast<unsigned>(fraction * 1000 / rate.frames));
    camera.time = *later;
    camera.time->subsecond = milliseconds;
    return camera;
}

}  // namespace rawframe
