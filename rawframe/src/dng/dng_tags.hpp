#pragma once

// The directories of a DNG and the tags each holds: IFD0 with the camera's
// names and colour, and either the raw image or, when the frame has one, its
// preview, the raw image then in a SubIFD of its own; and the EXIF IFD with
// the dates and exposure, when there are any. The tags placing the image
// data are the writer's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/dng/dng_writer.hpp"
#include "rawframe/dng/row_survey.hpp"
#include "dng/tiff_directory.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// The tags, by number, that place image data.
enum : std::uint16_t {
    tag_strip_offsets = 273,
    tag_rows_per_strip = 278,
    tag_strip_byte_counts = 279,
    tag_tile_width = 322,
    tag_tile_length = 323,
    tag_tile_offsets = 324,
    tag_tile_byte_counts = 325,
};

class dng_directories {
public:
    // For the raw image of `rows` coded as `compression`, and a preview of
    // `preview`'s size when given.
    dng_directories(const rawformat::frame_layout& rows, const camera_settings& camera, const std::string& software,
                    dng_compression compression, const std::optional<preview_size>& preview);

    // Where the writer adds the tags placing the raw image's data.
    tiff_directory& raw_image() { return raw_ ? *raw_ : main_; }
    // Places the preview's pixels, when there is a preview.
    void place_preview(std::uint32_t offset);

    // The directories, IFD0 first, to be written at `offset`, a word
    // boundary, each pointing to the next; and their length, fixed once
    // the writer's tags are added.
    std::vector<std::uint8_t> encoded_at(std::uint32_t offset);
    std::size_t size() const;

private:
    tiff_directory main_;
    std::optional<tiff_directory> raw_;
    std::optional<tiff_directory> exif_;
};

}  // namespace rawframe
