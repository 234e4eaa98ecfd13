/*
 * Writes one frame as a DNG in one of two file orders. Strip lengths follow from the frame's
 * dimensions, so the uncompressed path writes a finished directory first and streams the strips
 * after it. Compressed tile lengths are known only after coding, so that path puts the directory
 * last and then points the header at it. Both take their common tags from dng_tags and add their
 * own placement tags. The offsets count from the start of the file, so `output` must be empty and
 * stand at its beginning.
 */
#include "dng/dng_writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "frameio/file_io.hpp"
#include "camera/fractions.hpp"
#include "dng/dng_tiles.hpp"
#include "dng/tiff_directory.hpp"

namespace rawframe {

namespace {

// The tags, by number.
enum : std::uint16_t {
    tag_new_subfile_type = 254,
    tag_image_width = 256,
    tag_image_length = 257,
    tag_bits_per_sample = 258,
    tag_compression = 259,
    tag_photometric_interpretation = 262,
    tag_make = 271,
    tag_model = 272,
    tag_strip_offsets = 273,
    tag_orientation = 274,
    tag_samples_per_pixel = 277,
    tag_rows_per_strip = 278,
    tag_strip_byte_counts = 279,
    tag_planar_configuration = 284,
    tag_software = 305,
    tag_cfa_repeat_pattern_dim = 33421,
    tag_cfa_pattern = 33422,
    tag_dng_version = 50706,
    tag_dng_backward_version = 50707,
    tag_unique_camera_model = 50708,
    tag_black_level_repeat_dim = 50713,
    tag_black_level = 50714,
    tag_white_level = 50717,
    tag_color_matrix_1 = 50721,
    tag_as_shot_neutral = 50728,
    tag_calibration_illuminant_1 = 50778,
    tag_tile_width = 322,
    tag_tile_length = 323,
    tag_tile_offsets = 324,
    tag_tile_byte_counts = 325,
};

constexpr std::uint16_t uncompressed = 1;
constexpr std::uint16_t lossless_jpeg = 7;
constexpr std::uint16_t colour_filter_array = 32803;
constexpr std::uint16_t top_left = 1;
constexpr std::uint16_t chunky = 1;
// CalibrationIlluminant1: the colour matrix is for D65 light.
constexpr std::uint16_t illuminant_d65 = 21;

// The span points at the argument itself. A temporary passed here lives until the end of the full
// expression, so the result may be used within the same call but not kept in a variable.
template <typename Value>
std::span<const Value> one(const Value& value)
{
    return {&value, 1};
}

// Every tag but those that place the image data.
tiff_directory dng_tags(const rawformat::frame_layout& rows, const camera_settings& camera,
                        const std::string& software, std::uint16_t compression)
{
    tiff_directory tags;
    const std::uint32_t zero = 0;
    tags.longs(tag_new_subfile_type, one(zero));  // the main image, full resolution
    tags.longs(tag_image_width, one(rows.width));
    tags.longs(tag_image_length, one(rows.height));
    tags.shorts(tag_bits_per_sample, one(static_cast<std::uint16_t>(rows.format.bits)));
    tags.shorts(tag_compression, one(compression));
    tags.shorts(tag_photometric_interpretation, one(colour_filter_array));
    tags.shorts(tag_samples_per_pixel, one(std::uint16_t{1}));
    tags.shorts(tag_planar_configuration, one(chunky));
    tags.shorts(tag_orientation, one(top_left));
    tags.text(tag_make, camera.make);
    tags.text(tag_model, camera.model);
    tags.text(tag_unique_camera_model, camera.make + " " + camera.model);
    tags.text(tag_software, software);

    // The file follows DNG 1.4, while the backward version lets readers that know only 1.1 open
    // it.
    static constexpr std::array<std::uint8_t, 4> version{1, 4, 0, 0};
    static constexpr std::array<std::uint8_t, 4> backward_version{1, 1, 0, 0};
    static constexpr std::array<std::uint16_t, 2> pattern_size{2, 2};
    tags.bytes(tag_dng_version, version);
    tags.bytes(tag_dng_backward_version, backward_version);
    tags.shorts(tag_cfa_repeat_pattern_dim, pattern_size);
    tags.bytes(tag_cfa_pattern, cfa_colours(camera.cfa));
    // Four black levels belong to the four positions of the 2x2 mosaic and need the repeat size.
    // Without that tag a DNG reader assumes 1x1, one level for the whole frame.
    if (camera.black.size() == 4) {
        tags.shorts(tag_black_level_repeat_dim, pattern_size);
    }
    const std::vector<double> black(camera.black.begin(), camera.black.end());
    tags.rationals(tag_black_level, black, 1);
    tags.longs(tag_white_level, one(camera.white));
    // Signed, because a colour matrix may hold negative entries, unlike the black levels and the
    // neutral.
    tags.signed_rationals(tag_color_matrix_1, camera.color_matrix, colour_denominator);
    tags.shorts(tag_calibration_illuminant_1, one(illuminant_d65));
    tags.rationals(tag_as_shot_neutral, camera.neutral, colour_denominator);
    return tags;
}

// The directory of the DNG whose strips follow it, in ascending order.
std::vector<std::uint8_t> dng_start(const rawformat::frame_layout& rows, const camera_settings& camera,
                                    const std::string& software)
{
    tiff_directory tags = dng_tags(rows, camera, software, uncompressed);
    const std::uint32_t per_strip = dng_rows_per_strip(rows.stride);
    const std::uint32_t height = rows.height;
    tags.longs(tag_rows_per_strip, one(per_strip));
    // Rounds up so that a shorter last strip is counted: 1000 rows at 300 a strip give (1000 +
    // 299) / 300 = 4. The sum is made in 64 bits so that it cannot wrap.
    std::vector<std::uint32_t> offsets((height + std::uint64_t{per_strip} - 1) / per_strip);
    std::vector<std::uint32_t> lengths;
    // Stepping by the rows really taken ends exactly at `height`. With 1000 rows at 300 a strip
    // the steps are 300, 300, 300 and 100, which yields as many lengths as there are offsets.
    for (std::uint32_t first = 0; first < height; first += std::min(per_strip, height - first)) {
        lengths.push_back(static_cast<std::uint32_t>(std::min(per_strip, height - first) * rows.stride));
    }
    tags.longs(tag_strip_byte_counts, lengths);
    // The size is fixed now that every tag is there with its count.
    tags.longs(tag_strip_offsets, offsets);
    // The first strip starts where the encoded directory ends. With a size of 500 and lengths of
    // 1000, 1000 and 400, the offsets are 500, 1500 and 2500.
    std::uint64_t offset = tags.size();
    for (std::size_t strip = 0; strip < offsets.size(); ++strip) {
        offsets[strip] = static_cast<std::uint32_t>(offset);
        offset += lengths[strip];
    }
    // The same tag with the same count as the zeros set above, so the size from which the offsets
    // were computed still holds. A tag added after that size was taken would shift every strip.
    tags.longs(tag_strip_offsets, offsets);
    return tags.encoded();
}

// Whether the strips are the file's bytes with each 16-bit unit swapped:
// msb16le rows packed from the start are the same bit stream as msb rows.
bool swaps_into_strips(const rawformat::frame_layout& frame)
{
    // stream_swapped is given a byte count but no offset or stride, so the frame must start at
    // byte 0 and have no gaps between its rows. Other frames are repacked by stream_layout.
    return frame.format.packing == rawformat::layout::msb16le && frame.offset == 0 &&
           frame == *rawformat::packed_layout(frame.format, frame.width, frame.height);
}

frameio::stream_result stream_strips(const rawformat::frame_layout& frame, const rawformat::frame_layout& rows,
                                     int input, int output, const std::atomic<bool>* stop, unsigned helpers)
{
    if (swaps_into_strips(frame)) {
        // Allocated without clearing the contents, as the buffers are filled before they are
        // written out.
        const auto buffers = std::make_unique_for_overwrite<frameio::stream_buffers>();
        return frameio::stream_swapped(*rawformat::file_size(frame), input, output, *buffers, stop, helpers);
    }
    // These buffers show a failed allocation by testing false; it becomes an exception here, so it
    // does not come back as a stream_result.
    frameio::layout_buffers buffers(frame, rows);
    if (!buffers) {
        throw std::bad_alloc();
    }
    return frameio::stream_layout(frame, rows, input, output, buffers, stop, helpers);
}

// Reads errno for a failed write, so call it straight after the failure, before another call can
// change errno.
frameio::unexpected<std::string> failure(frameio::stream_result result)
{
    if (result == frameio::stream_result::write_failed) {
        return frameio::unexpected{std::string(describe(result)) + ": " + std::strerror(errno)};
    }
    return frameio::unexpected{std::string(describe(result))};
}

// The header, the tiles from offset 8, then the directory, which can only
// be made once the tiles' lengths are known; the header, pointing to it, is
// written again last.
frameio::expected<void, std::string> write_tiled_dng(const rawformat::frame_layout& frame,
                                                     const rawformat::frame_layout& rows,
                                                     const camera_settings& camera, const std::string& software,
                                                     int input, int output, const std::atomic<bool>* stop,
                                                     unsigned helpers)
{
    constexpr std::uint32_t header_bytes = 8;
    // This first header reserves the 8 bytes before the tiles and gives 0 as the directory's
    // offset until the real one is known.
    if (!frameio::write_all(output, tiff_header(0))) {
        return failure(frameio::stream_result::write_failed);
    }
    const auto lengths = write_dng_tiles(frame, input, output, stop, helpers);
    if (!lengths) {
        return failure(lengths.error());
    }
    tiff_directory tags = dng_tags(rows, camera, software, lossless_jpeg);
    const dng_tiling tiling = dng_tiles(frame);
    tags.longs(tag_tile_width, one(tiling.width));
    tags.longs(tag_tile_length, one(tiling.height));
    tags.longs(tag_tile_byte_counts, *lengths);
    // Tiles lie back to back in the order of their lengths, so a running sum places them: lengths
    // 100, 61 and 50 give offsets 8, 108 and 169, and an end of 219.
    std::vector<std::uint32_t> offsets;
    std::uint64_t offset = header_bytes;
    for (const std::uint32_t length : *lengths) {
        offsets.push_back(static_cast<std::uint32_t>(offset));
        offset += length;
    }
    tags.longs(tag_tile_offsets, offsets);
    // TIFF wants a directory to begin on an even offset. An end of 219 adds one zero byte and puts
    // the directory at 220; an even end adds none.
    const std::vector<std::uint8_t> word_boundary(offset % 2);
    offset += word_boundary.size();
    // Counts the directory too, as it lies after the tiles. The 64-bit sum only grows, so if an
    // offset cast above had wrapped, this test fails as well and the wrapped value is never
    // written.
    if (offset + tags.size_at_end() > std::numeric_limits<std::uint32_t>::max()) {
        return frameio::unexpected{std::string("too large for a DNG, whose offsets reach 4 GiB")};
    }
    const auto directory_offset = static_cast<std::uint32_t>(offset);
    // The order matters: the header is overwritten only once the padding and the directory are
    // written. pwrite_all goes to offset 0, so `output` must be seekable.
    if (!frameio::write_all(output, word_boundary) || !frameio::write_all(output, tags.encoded_at(directory_offset)) ||
        !frameio::pwrite_all(output, tiff_header(directory_offset), 0)) {
        return failure(frameio::stream_result::write_failed);
    }
    return {};
}

}  // namespace

// Chooses the layout of the samples in the DNG: 16-bit samples as u16le, other depths packed as
// msb, with the bit depth unchanged. The width must be whole groups: in groups of 4 samples, a
// width of 4002 leaves 2 over and is refused.
frameio::expected<rawformat::frame_layout, std::string> dng_rows(const rawformat::frame_layout& frame)
{
    const rawformat::pixel_format format{
        frame.format.bits == 16 ? rawformat::layout::u16le : rawformat::layout::msb, frame.format.bits};
    const std::optional<rawformat::frame_layout> rows = rawformat::packed_layout(format, frame.width, frame.height);
    if (!rows) {
        return frameio::unexpected{"a DNG packs " + std::to_string(format.bits) + "-bit rows in groups of " +
                                   std::to_string(rawformat::group_of(format)->samples) + " samples, and a row of " +
                                   std::to_string(frame.width) + " is not whole groups"};
    }
    return *rows;
}

frameio::expected<void, std::string> write_dng(const rawformat::frame_layout& frame, const camera_settings& camera,
                                               const std::string& software, int input, int output,
                                               const std::atomic<bool>* stop, unsigned helpers,
                                               dng_compression compression)
{
    const auto packed = dng_rows(frame);
    if (!packed) {
        return frameio::unexpected{packed.error()};
    }
    const rawformat::frame_layout& rows = *packed;
    if (compression == dng_compression::lossless_jpeg) {
        // Here `rows` only supplies the dimensions and bit depth for the tags; the tiles are coded
        // from `frame` as it lies in the input.
        return write_tiled_dng(frame, rows, camera, software, input, output, stop, helpers);
    }
    // The strips' offsets are 32-bit; the directory takes far less than a strip.
    const std::uint64_t strip_bytes = *rawformat::file_size(rows);
    // Keeps 256 KiB of the 32-bit range for what precedes the strips, so they may take up to
    // 4,294,705,151 bytes in all. This must be tested before dng_start, which narrows the offsets
    // to 32 bits.
    if (strip_bytes > std::numeric_limits<std::uint32_t>::max() - dng_strip_bytes) {
        return frameio::unexpected{std::string("too large for a DNG, whose offsets reach 4 GiB")};
    }
    const std::vector<std::uint8_t> start = dng_start(rows, camera, software);
    // Asks for the whole file's size before writing, so that a refusal is reported before any
    // frame data is streamed.
    if (!frameio::preallocate(output, start.size() + strip_bytes) || !frameio::write_all(output, start)) {
        return failure(frameio::stream_result::write_failed);
    }
    // The strips continue from where the directory's write ended, which is the first offset
    // dng_start recorded; nothing may be written in between.
    const frameio::stream_result result = stream_strips(frame, rows, input, output, stop, helpers);
    if (result != frameio::stream_result::done) {
        return failure(result);
    }
    return {};
}

}  // namespace rawframe
