#include "rawframe/dng/dng_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "dng/dng_tags.hpp"
#include "rawframe/dng/dng_tiles.hpp"
#include "dng/strip_survey.hpp"
#include "dng/tiff_directory.hpp"
#include "frameio/file_io.hpp"

namespace rawframe {

namespace {

constexpr std::uint32_t header_bytes = 8;
constexpr std::uint64_t offset_limit = std::numeric_limits<std::uint32_t>::max();

template <typename Value>
std::span<const Value> one(const Value& value)
{
    return {&value, 1};
}

frameio::unexpected<failure> too_large() { return fail(invalid("too large for a DNG, whose offsets reach 4 GiB")); }

// After a failed write, errno says why.

// The preview's pixels after the image data ending at `offset`, from a word
// boundary, as TIFF asks: the padding before them, then the pixels.
std::vector<std::uint8_t> preview_after(std::uint64_t offset, const std::vector<std::uint8_t>& pixels)
{
    const std::size_t padding = offset % 2;
    std::vector<std::uint8_t> out(padding + pixels.size());
    std::copy(pixels.begin(), pixels.end(), out.begin() + static_cast<std::ptrdiff_t>(padding));
    return out;
}

// Places the strips of `rows` from `offset`, as many rows in each as
// dng_rows_per_strip gives; returns the offset past them.
std::uint64_t place_strips(tiff_directory& raw, const rawformat::frame_layout& rows, std::uint64_t offset)
{
    const std::uint32_t per_strip = dng_rows_per_strip(rows.stride);
    const std::uint32_t height = rows.height;
    raw.longs(tag_rows_per_strip, one(per_strip));
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t first = 0; first < height; first += std::min(per_strip, height - first)) {
        lengths.push_back(static_cast<std::uint32_t>(std::min(per_strip, height - first) * rows.stride));
        offsets.push_back(static_cast<std::uint32_t>(offset));
        offset += lengths.back();
    }
    raw.longs(tag_strip_byte_counts, lengths);
    raw.longs(tag_strip_offsets, offsets);
    return offset;
}

// Whether the strips are the file's bytes with each 16-bit unit swapped:
// msb16le rows packed from the start are the same bit stream as msb rows.
bool swaps_into_strips(const rawformat::frame_layout& frame)
{
    return frame.format.packing == rawformat::layout::msb16le && frame.offset == 0 &&
           frame == *rawformat::packed_layout(frame.format, frame.width, frame.height);
}

frameio::stream_result stream_strips(const dng_source& source, const rawformat::frame_layout& rows, int output,
                                     const std::atomic<bool>* stop, unsigned helpers, const frameio::chunk_tap* tap)
{
    const rawformat::frame_layout& frame = source.frame();
    if (source.fd() && swaps_into_strips(frame)) {
        const auto buffers = std::make_unique_for_overwrite<frameio::stream_buffers>();
        return frameio::stream_swapped(*rawformat::file_size(frame), *source.fd(), output, *buffers, stop, helpers,
                                       tap);
    }
    frameio::layout_buffers buffers(frame, rows);
    if (!buffers) {
        throw std::bad_alloc();
    }
    return frameio::stream_layout(frame, rows, source.input(), output, buffers, stop, helpers, tap);
}

// The start of a stripped DNG: the header and the directories, placing the
// strips after them and the preview after the strips.
struct stripped_start {
    std::vector<std::uint8_t> bytes;
    std::uint64_t strips_end;
};

outcome<stripped_start> lay_out_strips(const rawformat::frame_layout& rows, const camera_settings& camera,
                                       const std::string& software, const std::optional<preview_size>& preview)
{
    dng_directories directories(rows, camera, software, dng_compression::none, preview);
    // Placed with zeros first, so that the directories have their length.
    place_strips(directories.raw_image(), rows, 0);
    directories.place_preview(0);
    const std::uint64_t strips_offset = header_bytes + directories.size();
    const std::uint64_t strips_end = place_strips(directories.raw_image(), rows, strips_offset);
    const std::uint64_t preview_bytes = preview ? std::uint64_t{preview->width} * preview->height * 3 : 0;
    if (strips_end + 1 + preview_bytes > offset_limit) {
        return too_large();
    }
    directories.place_preview(static_cast<std::uint32_t>(strips_end + strips_end % 2));
    std::vector<std::uint8_t> start = tiff_header(header_bytes);
    const std::vector<std::uint8_t> encoded = directories.encoded_at(header_bytes);
    start.insert(start.end(), encoded.begin(), encoded.end());
    return stripped_start{std::move(start), strips_end};
}

// The header and the directories, then the strips, all placed up front, as
// the strips' lengths are known; then the preview, once the strips have
// been streamed. What the frame tells of the camera goes into the
// directories written again over the first, of the same length; into an
// output that cannot be written again, a pipe, the frame is surveyed first.
outcome<dng_findings> write_stripped_dng(const dng_source& source, const rawformat::frame_layout& rows,
                                         const camera_settings& camera, const std::string& software, int output,
                                         const std::atomic<bool>* stop, unsigned helpers)
{
    const rawformat::frame_layout& frame = source.frame();
    const std::optional<preview_size> preview = dng_preview_size(frame.width, frame.height);
    frame_survey survey(frame.width, rawformat::max_sample(frame.format), camera, preview);
    std::optional<frame_findings> found;
    if (survey.learns() && ::lseek(output, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
        if (const frameio::stream_result surveyed = survey_beforehand(source, survey, stop);
            surveyed != frameio::stream_result::done) {
            return fail(stream_failure(surveyed));
        }
        found = survey.finish();
    }
    const auto start = lay_out_strips(rows, found ? with_findings(camera, *found) : camera, software, preview);
    if (!start) {
        return fail(start.error());
    }
    const std::uint64_t strips_end = start->strips_end;
    const std::uint64_t preview_bytes = preview ? std::uint64_t{preview->width} * preview->height * 3 : 0;
    std::optional<strip_survey> strips;
    std::optional<frameio::chunk_tap> tap;
    if (!found) {
        tap = strips.emplace(source, rows, survey).tap();
    }
    if (!frameio::preallocate(output, strips_end + strips_end % 2 + preview_bytes) ||
        !frameio::write_all(output, start->bytes)) {
        return fail(stream_failure(frameio::stream_result::write_failed));
    }
    if (const frameio::stream_result result =
            stream_strips(source, rows, output, stop, helpers, tap ? &*tap : nullptr);
        result != frameio::stream_result::done) {
        return fail(stream_failure(result));
    }
    if (!found) {
        strips->hand_over();
        found = survey.finish();
        if (found->white || found->neutral) {
            const auto found_start = lay_out_strips(rows, with_findings(camera, *found), software, preview);
            if (!found_start) {
                return fail(found_start.error());
            }
            if (!frameio::pwrite_all(output, found_start->bytes, 0)) {
                return fail(stream_failure(frameio::stream_result::write_failed));
            }
        }
    }
    if (preview && !frameio::write_all(output, preview_after(strips_end, survey.preview_pixels()))) {
        return fail(stream_failure(frameio::stream_result::write_failed));
    }
    return dng_findings{survey.below_black(), std::uint64_t{frame.width} * frame.height, *found};
}

// The header, the tiles from offset 8, the preview, then the directories,
// which can only be made once the tiles' lengths are known; the header,
// pointing to them, is written again last.
outcome<dng_findings> write_tiled_dng(const dng_source& source, const rawformat::frame_layout& rows,
                                      const camera_settings& camera, const std::string& software, int output,
                                      const std::atomic<bool>* stop, unsigned helpers)
{
    // The header is rewritten last: refused before the first byte where it cannot be.
    if (::lseek(output, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
        return fail(file_failure(ESPIPE, "a compressed DNG cannot be written to a pipe or FIFO: "
                                         "its header is written last"));
    }
    if (!frameio::write_all(output, tiff_header(0))) {
        return fail(stream_failure(frameio::stream_result::write_failed));
    }
    const rawformat::frame_layout& frame = source.frame();
    const std::optional<preview_size> preview = dng_preview_size(frame.width, frame.height);
    frame_survey survey(frame.width, rawformat::max_sample(frame.format), camera, preview);
    const auto lengths = write_dng_tiles(source, output, stop, helpers, survey);
    if (!lengths) {
        return fail(stream_failure(lengths.error()));
    }
    const frame_findings found = survey.finish();
    dng_directories directories(rows, with_findings(camera, found), software, dng_compression::lossless_jpeg,
                                preview);
    tiff_directory& raw = directories.raw_image();
    const dng_tiling tiling = dng_tiles(frame);
    raw.longs(tag_tile_width, one(tiling.width));
    raw.longs(tag_tile_length, one(tiling.height));
    raw.longs(tag_tile_byte_counts, *lengths);
    std::vector<std::uint32_t> offsets;
    std::uint64_t offset = header_bytes;
    for (const std::uint32_t length : *lengths) {
        offsets.push_back(static_cast<std::uint32_t>(offset));
        offset += length;
    }
    raw.longs(tag_tile_offsets, offsets);
    const std::vector<std::uint8_t> pixels = preview_after(offset, survey.preview_pixels());
    directories.place_preview(static_cast<std::uint32_t>(std::min(offset + offset % 2, offset_limit)));
    offset += pixels.size();
    const std::vector<std::uint8_t> word_boundary(offset % 2);
    offset += word_boundary.size();
    if (offset + directories.size() > offset_limit) {
        return too_large();
    }
    const auto directory_offset = static_cast<std::uint32_t>(offset);
    if (!frameio::write_all(output, pixels) || !frameio::write_all(output, word_boundary) ||
        !frameio::write_all(output, directories.encoded_at(directory_offset)) ||
        !frameio::pwrite_all(output, tiff_header(directory_offset), 0)) {
        return fail(stream_failure(frameio::stream_result::write_failed));
    }
    return dng_findings{survey.below_black(), std::uint64_t{frame.width} * frame.height, found};
}

}  // namespace

outcome<rawformat::frame_layout> dng_rows(const rawformat::frame_layout& frame)
{
    const rawformat::pixel_format format{
        frame.format.bits == 16 ? rawformat::layout::u16le : rawformat::layout::msb, frame.format.bits};
    // msb rows of any width end on a byte boundary, as TIFF's do.
    const std::optional<rawformat::frame_layout> rows = rawformat::packed_layout(format, frame.width, frame.height);
    if (!rows) {
        return fail(invalid("a DNG holds rows of 10, 12, 14 or 16 bits, not of " + std::to_string(format.bits) +
                            ", and of at least one sample"));
    }
    return *rows;
}

outcome<dng_findings> write_dng(const dng_source& source, const camera_settings& camera, const std::string& software,
                                int output, const std::atomic<bool>* stop, unsigned helpers,
                                dng_compression compression)
{
    const auto packed = dng_rows(source.frame());
    if (!packed) {
        return fail(packed.error());
    }
    if (compression == dng_compression::lossless_jpeg) {
        return write_tiled_dng(source, *packed, camera, software, output, stop, helpers);
    }
    // Far beyond 4 GiB, the strips' count alone would not fit the directory's.
    if (*rawformat::file_size(*packed) > offset_limit) {
        return too_large();
    }
    return write_stripped_dng(source, *packed, camera, software, output, stop, helpers);
}

}  // namespace rawframe
