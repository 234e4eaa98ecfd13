#pragma once

// Writing a frame as a DNG file that raw processors open: the frame's rows,
// each 16-bit unit's bytes swapped, in uncompressed strips, with the tags
// that tell a reader the mosaic, levels and colour.

#include <atomic>
#include <cstddef>
#include <string>

#include "camera/camera_options.hpp"
#include "frameio/expected.hpp"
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

// Writes the DNG of the frame of `kind` in `input` to `output`, which must be
// empty: the header and directory first, then the strips, which are the frame
// streamed through the unit swap with `helpers` threads beside this one as
// frameio::stream_swapped does it. Both descriptors are left open; the
// caller closes `output` and checks that. `software` names the writer. When
// `stop` becomes true, stops after the chunks under way. A failure is told as
// "write error: No space left on device", "read error" or "interrupted".
frameio::expected<void, std::string> write_dng(const rawformat::frame_kind& kind, const camera_settings& camera,
                                               const std::string& software,
                      int input, int output, const std::atomic<bool>* stop = nullptr,
                      unsigned helpers = frameio::helpers_for(1));

}  // namespace rawframe
