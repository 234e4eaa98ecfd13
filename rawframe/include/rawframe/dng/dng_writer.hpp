#pragma once

// Writing a frame as a DNG file that raw processors open: the frame's rows as
// DNG's packed rows (or 16-bit samples), in uncompressed strips, or its
// samples in lossless JPEG tiles, with the tags that tell a reader the
// mosaic, levels and colour, and the dates and exposure when known. IFD0
// holds an 8-bit sRGB preview drawn as the rows stream, the raw image a
// SubIFD (see dng_tags.hpp).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/dng/dng_source.hpp"
#include "rawframe/render/frame_findings.hpp"
#include "rawframe/failure.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// Strips hold whole rows, as many as fit in this many bytes, at least one.
// Strips, not tiles, because several decoders read only strips.
inline constexpr std::size_t dng_strip_bytes = 256 * 1024;

// The rows a DNG holds for `frame`, a frame the layouts have: BitsPerSample
// of the frame's, 10, 12 and 14 bits as packed msb rows of any width, each
// ceil(width x bits / 8) bytes, its last byte padded with zero bits, 16 as
// 16-bit words of the TIFF's little-endian order. None, with why (invalid),
// only for a depth no layout has or a row too long to count.
outcome<rawformat::frame_layout> dng_rows(const rawformat::frame_layout& frame);

// Rows per strip for rows of `row_bytes` bytes.
constexpr std::uint32_t dng_rows_per_strip(std::size_t row_bytes)
{
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, dng_strip_bytes / row_bytes));
}

enum class dng_compression {
    none,
    // Tiles of lossless JPEG: the directory after them, the header, which
    // points to it, written last, so `output` must take writes at offsets.
    lossless_jpeg,
};

// What writing a DNG saw of its frame's samples.
struct dng_findings {
    std::uint64_t below_black;  // samples below their site's black level
    std::uint64_t samples;
    // The white level and neutral the frame told, where the camera left them
    // to it (camera_settings), written in place of the camera's.
    frame_findings camera;
};

// Writes the DNG of the frame `source` holds to `output`, which must be
// empty: the header and directories first, then the strips and the preview;
// or, compressed, the tiles of dng_tiles.hpp, the preview, and then the
// directories. The frame is read once, by bands of rows, never whole.
// Packed msb16le rows from a file's start, as the known frames are, become
// the strips through the unit swap, frameio::stream_swapped; any other frame
// through frameio::stream_layout; either with `helpers` threads beside this
// one. The source's descriptor and `output` are left open; the caller closes
// `output` and checks that. `software` names the writer. When `stop` becomes
// true, stops after the chunks under way. Fails as a system failure "write
// error" with the errno, a file failure "read error" (EIO), interrupted,
// invalid for "a sample does not fit the output" or, for a frame beyond the
// 4 GiB a TIFF file can address, "too large ...", or a file failure (ESPIPE)
// for a compressed DNG into a pipe.
outcome<dng_findings> write_dng(const dng_source& source, const camera_settings& camera, const std::string& software,
                                int output, const std::atomic<bool>* stop = nullptr,
                                unsigned helpers = frameio::helpers_for(1),
                                dng_compression compression = dng_compression::none);

}  // namespace rawframe
