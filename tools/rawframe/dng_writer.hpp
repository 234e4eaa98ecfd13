#pragma once

// Writing a frame as a DNG file that raw processors open: the frame's rows,
// each 16-bit unit's bytes swapped, in uncompressed strips, with the tags
// that tell a reader the mosaic, levels and colour.

#include <atomic>
#include <cstddef>
#include <string>

#include "camera_options.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_kind.hpp"

namespace rawframe {

// Strips hold whole rows, as many as fit in this many bytes. Strips, not
// tiles, because several decoders read only strips.
inline constexpr std::size_t dng_strip_bytes = 256 * 1024;

// Rows per strip for frames of `kind`.
constexpr std::uint32_t dng_rows_per_strip(const rawformat::frame_kind& kind)
{
    return static_cast<std::uint32_t>(dng_strip_bytes / kind.row_length());
}

// What went wrong, for the message; empty after success.
struct dng_failure {
    frameio::stream_result result = frameio::stream_result::done;
    std::string detail;  // the system's or libtiff's reason, when there is one
};

// Reads the frame of `kind` from `input` strip by strip and writes the DNG to
// `output`, which must be empty and seekable. Both descriptors are left open;
// the caller closes `output` and checks that. `software` names the writer.
// When `stop` becomes true, stops after the current strip.
dng_failure write_dng(const rawformat::frame_kind& kind, const camera_settings& camera, const std::string& software,
                      int input, int output, const std::atomic<bool>* stop = nullptr);

}  // namespace rawframe
