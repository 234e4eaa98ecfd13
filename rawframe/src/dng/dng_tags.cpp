/*
 * Builds the TIFF directories of a DNG: the main one, an EXIF one when there are facts for it, and
 * one for the raw image when a preview takes its place in the main one. The constructor fills them
 * all, entering offsets it cannot know yet as zero, so that size() can be asked before anything is
 * placed. place_preview and encoded_at then set the real offsets. With a preview, place_preview
 * must come before encoded_at, or the bytes hold a zero for its strip.
 */
#include "dng/dng_tags.hpp"

#include <array>
#include <span>

#include "rawframe/camera/fractions.hpp"

namespace rawframe {

namespace {

// The other tags, by number.
enum : std::uint16_t {
    tag_new_subfile_type = 254,
    tag_image_width = 256,
    tag_image_length = 257,
    tag_bits_per_sample = 258,
    tag_compression = 259,
    tag_photometric_interpretation = 262,
    tag_make = 271,
    tag_model = 272,
    tag_orientation = 274,
    tag_samples_per_pixel = 277,
    tag_planar_configuration = 284,
    tag_software = 305,
    tag_date_time = 306,
    // Holds the offset of the raw image's directory when the main one describes a preview.
    tag_sub_ifds = 330,
    tag_cfa_repeat_pattern_dim = 33421,
    tag_cfa_pattern = 33422,
    tag_exposure_time = 33434,
    tag_f_number = 33437,
    // Holds the offset of the EXIF directory, which the main one points to.
    tag_exif_ifd = 34665,
    tag_sensitivity_type = 34864,
    tag_photographic_sensitivity = 34855,
    tag_iso_speed = 34867,
    tag_exif_version = 36864,
    tag_date_time_original = 36867,
    tag_offset_time = 36880,
    tag_offset_time_original = 36881,
    tag_focal_length = 37386,
    tag_sub_sec_time = 37520,
    tag_sub_sec_time_original = 37521,
    tag_lens_model = 42036,
    tag_dng_version = 50706,
    tag_dng_backward_version = 50707,
    tag_unique_camera_model = 50708,
    tag_black_level_repeat_dim = 50713,
    tag_black_level = 50714,
    tag_white_level = 50717,
    tag_color_matrix_1 = 50721,
    tag_as_shot_neutral = 50728,
    tag_calibration_illuminant_1 = 50778,
    tag_time_codes = 51043,
    tag_frame_rate = 51044,
};

// TIFF's Compression codes.
constexpr std::uint16_t uncompressed = 1;
// TIFF's code for JPEG, which in a DNG's raw image stands for the lossless kind.
constexpr std::uint16_t lossless_jpeg = 7;
constexpr std::uint32_t full_resolution = 0;  // NewSubFileType of the main image
constexpr std::uint32_t reduced_resolution = 1;
constexpr std::uint16_t rgb = 2;
// PhotometricInterpretation of raw samples: one colour a pixel, by the pattern in CFAPattern.
constexpr std::uint16_t colour_filter_array = 32803;
// Orientation: the first row is the top and the first column the left.
constexpr std::uint16_t top_left = 1;
// PlanarConfiguration: the samples of a pixel lie side by side.
constexpr std::uint16_t chunky = 1;
// CalibrationIlluminant1: the colour matrix is for D65 light.
constexpr std::uint16_t illuminant_d65 = 21;
// SensitivityType: the sensitivity given is an ISO speed.
constexpr std::uint16_t iso_speed = 3;
// F-numbers and focal lengths in hundredths, finer than any lens states them.
constexpr std::uint32_t hundredths = 100;

// The span points at `value` and does not copy it. A temporary, as in one(std::uint16_t{1}), lives
// only to the end of the call it is passed to, so the span must not be kept.
template <typename Value>
std::span<const Value> one(const Value& value)
{
    return {&value, 1};
}

// Describes the raw samples in whichever directory it is given. Where they lie in the file is not
// entered here.
void add_raw_image_tags(tiff_directory& tags, const rawformat::frame_layout& rows, const camera_settings& camera,
                        std::uint16_t compression)
{
    tags.longs(tag_new_subfile_type, one(full_resolution));
    tags.longs(tag_image_width, one(rows.width));
    tags.longs(tag_image_length, one(rows.height));
    tags.shorts(tag_bits_per_sample, one(static_cast<std::uint16_t>(rows.format.bits)));
    tags.shorts(tag_compression, one(compression));
    tags.shorts(tag_photometric_interpretation, one(colour_filter_array));
    tags.shorts(tag_samples_per_pixel, one(std::uint16_t{1}));
    tags.shorts(tag_planar_configuration, one(chunky));
    static constexpr std::array<std::uint16_t, 2> pattern_size{2, 2};
    tags.shorts(tag_cfa_repeat_pattern_dim, pattern_size);
    tags.bytes(tag_cfa_pattern, cfa_colours(camera.cfa));
    // Four levels are one for each place of the 2 by 2 pattern, and readers must be told so.
    // Without this tag a DNG's black level is a single one for all places.
    if (camera.black.size() == 4) {
        tags.shorts(tag_black_level_repeat_dim, pattern_size);
    }
    const std::vector<double> black(camera.black.begin(), camera.black.end());
    // Over a denominator of 1, each level is written as a whole number.
    tags.rationals(tag_black_level, black, 1);
    tags.longs(tag_white_level, one(camera.white));
}

// A time code as SMPTE 12M packs it: frames, seconds, minutes and hours,
// each two decimal digits in one byte, units low; no flags, and the
// four bytes of user bits unused.
std::array<std::uint8_t, 8> packed_code(const time_code& code)
{
    // 47 becomes 4 << 4 | 7, the byte 0x47. It holds for values below 100.
    const auto digits = [](unsigned value) { return static_cast<std::uint8_t>(value / 10 << 4 | value % 10); };
    // The smallest unit comes first: 17:30:05 and frame 12 give 0x12, 0x05, 0x30, 0x17.
    return {digits(code.frames), digits(code.seconds), digits(code.minutes), digits(code.hours), 0, 0, 0, 0};
}

// What IFD0 holds whichever image it is.
void add_camera_tags(tiff_directory& tags, const camera_settings& camera, const std::string& software)
{
    tags.shorts(tag_orientation, one(top_left));
    tags.text(tag_make, camera.make);
    tags.text(tag_model, camera.model);
    tags.text(tag_unique_camera_model, camera.make + " " + camera.model);
    tags.text(tag_software, software);
    // Without a known time the tag is left out, not written empty.
    if (camera.time) {
        tags.text(tag_date_time, camera.time->local);
    }
    // Written as DNG 1.4, while the second version lets readers from DNG 1.1 on open the file.
    static constexpr std::array<std::uint8_t, 4> version{1, 4, 0, 0};
    static constexpr std::array<std::uint8_t, 4> backward_version{1, 1, 0, 0};
    tags.bytes(tag_dng_version, version);
    tags.bytes(tag_dng_backward_version, backward_version);
    // Signed, since a colour matrix may hold negative numbers; the neutral below is written
    // unsigned.
    tags.signed_rationals(tag_color_matrix_1, camera.color_matrix, colour_denominator);
    tags.shorts(tag_calibration_illuminant_1, one(illuminant_d65));
    tags.rationals(tag_as_shot_neutral, camera.neutral, colour_denominator);
    if (camera.fps) {
        // Over its own denominator the rate is stored exactly.
        const double rate = static_cast<double>(camera.fps->frames) / static_cast<double>(camera.fps->seconds);
        // For 30000/1001 the denominator is 1001, and the rate times 1001 is 30000 again.
        // checked_frame_rate keeps both parts within 31 bits, so such a denominator fits the
        // signed type.
        tags.signed_rationals(tag_frame_rate, one(rate), static_cast<std::int32_t>(camera.fps->seconds));
    }
    // code_of gives no time code to rates above 30 frames a second.
    if (camera.code) {
        tags.bytes(tag_time_codes, packed_code(*camera.code));
    }
}

// Describes the preview as uncompressed RGB of 8 bits a sample.
void add_preview_tags(tiff_directory& tags, const preview_size& preview)
{
    tags.longs(tag_new_subfile_type, one(reduced_resolution));
    tags.longs(tag_image_width, one(preview.width));
    tags.longs(tag_image_length, one(preview.height));
    static constexpr std::array<std::uint16_t, 3> eight_bits{8, 8, 8};
    tags.shorts(tag_bits_per_sample, eight_bits);
    tags.shorts(tag_compression, one(uncompressed));
    tags.shorts(tag_photometric_interpretation, one(rgb));
    tags.shorts(tag_samples_per_pixel, one(std::uint16_t{3}));
    tags.shorts(tag_planar_configuration, one(chunky));
    // As many rows as the image has makes it one strip, so a single byte count and a single offset
    // are enough.
    tags.longs(tag_rows_per_strip, one(preview.height));
    // Three bytes a pixel: 256 by 192 makes 147456. The product is taken in 32 bits, so a preview
    // must be small enough for that.
    const std::uint32_t bytes = preview.width * preview.height * 3;
    tags.longs(tag_strip_byte_counts, one(bytes));
    // Holds the place until place_preview sets the offset.
    tags.longs(tag_strip_offsets, one(std::uint32_t{0}));
}

// None when there is neither a date nor an exposure fact to give.
std::optional<tiff_directory> exif_tags(const camera_settings& camera)
{
    const exposure_facts& exposure = camera.exposure;
    // A fact added to this directory must be added to this test too, or it is lost when it is the
    // only one given.
    if (!camera.time && !exposure.iso && !exposure.exposure_time && !exposure.f_number && !exposure.focal_length &&
        !exposure.lens) {
        return std::nullopt;
    }
    tiff_directory tags;
    // Four ASCII digits for version 2.32, without a closing zero.
    static constexpr std::array<std::uint8_t, 4> exif_version{'0', '2', '3', '2'};
    tags.undefined(tag_exif_version, exif_version);
    if (camera.time) {
        tags.text(tag_date_time_original, camera.time->local);
        // The offset is empty when the time was given without one; leaving the tags out says that
        // it is unknown.
        if (!camera.time->utc_offset.empty()) {
            tags.text(tag_offset_time, camera.time->utc_offset);
            tags.text(tag_offset_time_original, camera.time->utc_offset);
        }
        // DateTime and DateTimeOriginal are the same moment.
        if (!camera.time->subsecond.empty()) {
            tags.text(tag_sub_sec_time, camera.time->subsecond);
            tags.text(tag_sub_sec_time_original, camera.time->subsecond);
        }
    }
    if (exposure.exposure_time) {
        // Written as its own two numbers, so 1/125 stays 1/125 with no rounding through a double.
        tags.rational(tag_exposure_time, (*exposure.exposure_time)[0], (*exposure.exposure_time)[1]);
    }
    if (exposure.f_number) {
        // 2.8 is stored as 280/100.
        tags.rationals(tag_f_number, one(*exposure.f_number), hundredths);
    }
    if (exposure.iso) {
        // A SHORT holds ISO 65535 at most; a higher speed is told in full
        // by ISOSpeed, as an ISO speed.
        constexpr std::uint32_t short_limit = 65535;
        // Held to the limit before the cast, which alone would turn 102400 into 36864. Such a
        // speed is written as 65535 here and in full below.
        tags.shorts(tag_photographic_sensitivity,
                    one(static_cast<std::uint16_t>(std::min(*exposure.iso, short_limit))));
        if (*exposure.iso > short_limit) {
            tags.shorts(tag_sensitivity_type, one(iso_speed));
            tags.longs(tag_iso_speed, one(*exposure.iso));
        }
    }
    if (exposure.focal_length) {
        tags.rationals(tag_focal_length, one(*exposure.focal_length), hundredths);
    }
    if (exposure.lens) {
        tags.text(tag_lens_model, *exposure.lens);
    }
    return tags;
}

}  // namespace

// Camera tags go to the main directory in both cases; what the preview changes is where the raw
// image's tags go.
dng_directories::dng_directories(const rawformat::frame_layout& rows, const camera_settings& camera,
                                 const std::string& software, dng_compression compression,
                                 const std::optional<preview_size>& preview)
    : exif_(exif_tags(camera))
{
    add_camera_tags(main_, camera, software);
    if (preview) {
        add_preview_tags(main_, *preview);
        // The preview's tags have the same numbers as the raw image's, so they cannot share a
        // directory. This must come before raw_image() is asked for the directory to fill.
        raw_.emplace();
        // The SubIFD's offset, known once the directories are placed.
        main_.longs(tag_sub_ifds, one(std::uint32_t{0}));
    }
    add_raw_image_tags(raw_image(), rows, camera,
                       compression == dng_compression::lossless_jpeg ? lossless_jpeg : uncompressed);
    // Only a directory that exists gets a pointer. The zero gives the entry its room, which
    // encoded_at counts on when it works out the offsets.
    if (exif_) {
        main_.longs(tag_exif_ifd, one(std::uint32_t{0}));
    }
}

// Does nothing without a preview: raw_ exists only along with one.
void dng_directories::place_preview(std::uint32_t offset)
{
    if (raw_) {
        main_.longs(tag_strip_offsets, one(offset));
    }
}

// The bytes encoded_at will give, so that a caller can plan the file's layout first.
std::size_t dng_directories::size() const
{
    return main_.size() + (exif_ ? exif_->size() : 0) + (raw_ ? raw_->size() : 0);
}

// Not const, since it enters the offsets into the main directory first. With `offset` 8, a main
// directory of 300 bytes and an EXIF one of 100, EXIF starts at 308 and the raw image's at 408.
std::vector<std::uint8_t> dng_directories::encoded_at(std::uint32_t offset)
{
    // IFD0, then the EXIF IFD, then the raw image's.
    const auto exif_offset = static_cast<std::uint32_t>(offset + main_.size());
    // Without an EXIF directory this is where the main one ends.
    const auto raw_offset = static_cast<std::uint32_t>(exif_offset + (exif_ ? exif_->size() : 0));
    if (exif_) {
        main_.longs(tag_exif_ifd, one(exif_offset));
    }
    if (raw_) {
        main_.longs(tag_sub_ifds, one(raw_offset));
    }
    std::vector<std::uint8_t> out = main_.encoded_at(offset);
    // The order must be the one the offsets above assume. Each directory is encoded for the place
    // where `out` ends so far, which is the offset the main one already holds for it.
    for (const auto* directory : {exif_ ? &*exif_ : nullptr, raw_ ? &*raw_ : nullptr}) {
        if (directory != nullptr) {
            const std::vector<std::uint8_t> encoded =
                directory->encoded_at(static_cast<std::uint32_t>(offset + out.size()));
            out.insert(out.end(), encoded.begin(), encoded.end());
        }
    }
    return out;
}

}  // namespace rawframe
