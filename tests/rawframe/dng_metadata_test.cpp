// The dates and exposure a DNG states, written from camera settings filled
// in directly, as exiftool reads them: EXIF tags in an EXIF IFD that
// exiftool finds valid, and none of them when nothing is known.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/dng/dng_writer.hpp"
#include "frameio/file_io.hpp"
#include "known_frames.hpp"
#include "layout_model.hpp"
#include "process.hpp"
#include "rawformat/frame_layout.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::process_result;

// One row of the table: the settings that go into the camera and the tags exiftool should then
// print. Tags that `expected` leaves out are not checked.
struct metadata_case {
    std::string name;
    std::optional<rawframe::capture_time> time;
    rawframe::exposure_facts exposure;
    // exiftool's -s -s names and its printed values; an empty value: the tag
    // must be absent.
    std::map<std::string, std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// metadata_case; without it a failure would dump the struct's bytes.
void PrintTo(const metadata_case& c, std::ostream* out) { *out << c.name; }

// exiftool's "-s -s" lines, name to value.
std::map<std::string, std::string> tags_of(const std::string& listing)
{
    std::map<std::string, std::string> tags;
    std::size_t start = 0;
    while (start < listing.size()) {
        // On a last line with no newline `end` is npos; the huge length passed to substr is then
        // cut at the end of the string.
        const std::size_t end = listing.find('\n', start);
        const std::string line = listing.substr(start, end - start);
        // Split at the first colon followed by a space, so colons inside a value survive:
        // "DateTimeOriginal: 2026:12:24 17:30:05" splits at 16 and the value starts at 18.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            tags[line.substr(0, colon)] = line.substr(colon + 2);
        }
        // npos + 1 would wrap to 0 and start the listing over without end, hence the test first.
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return tags;
}

class DngMetadata : public ::testing::TestWithParam<metadata_case> {
protected:
    fs::path file(const std::string& name) const { return dir_.path() / name; }
    // GoogleTest builds a new fixture for each case, so the cases do not share this object. The
    // test creates frame.dng with O_EXCL, which fails if the name is already taken.
    test_support::scratch_directory dir_;
};

// Packs a flat frame, writes it as a DNG with the case's settings, then has two independent
// readers open the result: exiftool for the tags, dcraw for the image. Both programs must be
// installed.
TEST_P(DngMetadata, ExiftoolReadsTheDatesAndExposureAndFindsThemValid)
{
    const metadata_case& c = GetParam();
    const rawformat::frame_geometry geometry = test_support::small_frame;
    const std::vector<std::uint16_t> samples(std::size_t{geometry.width} * geometry.height, 300);
    test_support::write_file(file("frame.raw"), layout_model::pack(samples, 12));
    // Two 12-bit samples take three bytes, so a row 3720 wide is 5580 bytes. Multiplying before
    // dividing keeps the integer arithmetic exact for even widths.
    const rawformat::frame_layout frame{{rawformat::layout::msb16le, 12}, geometry.width, geometry.height,
                                        geometry.width * 3 / 2, 0};
    rawframe::camera_settings camera{rawframe::cfa_pattern::rggb, {64}, 4095, rawframe::srgb_color_matrix,
                                     {1, 1, 1}, "Maker", "Model"};
    camera.time = c.time;
    camera.exposure = c.exposure;

    // Both descriptors stay open until the test ends, while the tools below open the files by
    // name; O_CLOEXEC keeps them from being inherited by those programs.
    const frameio::unique_fd input(::open(file("frame.raw").c_str(), O_RDONLY | O_CLOEXEC));
    const frameio::unique_fd output(::open(file("frame.dng").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(input && output);
    const auto written =
        rawframe::write_dng(rawframe::dng_source::file(frame, input.get()), camera, "test", output.get());
    ASSERT_TRUE(written) << rawframe::message(written.error());

    const process_result listed = test_support::run({"exiftool", "-s", "-s", "-a", "frame.dng"}, dir_.path());
    ASSERT_EQ(listed.exit_status, 0) << listed.errors;
    const std::map<std::string, std::string> tags = tags_of(listed.output);
    for (const auto& [name, value] : c.expected) {
        if (value.empty()) {
            // The message is built only when the check fails, which means the tag is there, so
            // at() cannot throw.
            EXPECT_EQ(tags.count(name), 0u) << name << " is " << tags.at(name);
        } else {
            // A missing tag compares as "(absent)" and fails with its name, where a bare at()
            // would throw and end the case.
            EXPECT_EQ(tags.count(name) == 1 ? tags.at(name) : "(absent)", value) << name;
        }
    }
    const process_result validated =
        test_support::run({"exiftool", "-validate", "-warning", "-a", "frame.dng"}, dir_.path());
    // Both checks are needed for a strict result: the verdict must be OK, and a warning of any
    // weight fails the case.
    EXPECT_NE(validated.output.find(": OK"), std::string::npos) << validated.output;
    EXPECT_EQ(validated.output.find("Warning"), std::string::npos) << validated.output;

    // The raw image is still the frame's, found through the new directories.
    const process_result dcraw = test_support::run({"dcraw", "-D", "-4", "-c", "frame.dng"}, dir_.path());
    EXPECT_EQ(dcraw.exit_status, 0) << dcraw.errors;
    // A 16-bit PGM: the header, then two bytes a sample. For 3720 x 2772 that is 19 + 20623680
    // bytes.
    EXPECT_EQ(dcraw.output.size(), std::string("P5\n3720 2772\n65535\n").size() + samples.size() * 2);
}

// Built case by case: GCC takes an aggregate of optionals in a table for
// uninitialized.
std::vector<metadata_case> metadata_cases()
{
    // The cases are filled in by index, so a new one needs this count raised too.
    std::vector<metadata_case> cases(4);
    cases[0].name = "nothing_known";
    cases[0].expected = {{"ModifyDate", ""}, {"DateTimeOriginal", ""}, {"ExifVersion", ""},
                         {"ISO", ""},        {"ExposureTime", ""},     {"LensModel", ""}};

    cases[1].name = "everything";
    cases[1].time = rawframe::capture_time{"2026:12:24 17:30:05", "+01:00"};
    cases[1].exposure.iso = 400;
    // Numerator, then denominator: {1, 125} prints as 1/125, and {30, 1} in the next case as 30.
    cases[1].exposure.exposure_time = std::array<std::uint32_t, 2>{1, 125};
    cases[1].exposure.f_number = 2.8;
    cases[1].exposure.focal_length = 50;
    cases[1].exposure.lens = "Test Lens 50mm F2.8";
    cases[1].expected = {{"ModifyDate", "2026:12:24 17:30:05"},
                         {"DateTimeOriginal", "2026:12:24 17:30:05"},
                         {"OffsetTimeOriginal", "+01:00"},
                         {"OffsetTime", "+01:00"},
                         {"ExifVersion", "0232"},
                         {"ExposureTime", "1/125"},
                         {"FNumber", "2.8"},
                         {"ISO", "400"},
                         {"FocalLength", "50.0 mm"},
                         {"LensModel", "Test Lens 50mm F2.8"}};

    // No offset, long and fractional values, and an ISO speed beyond what
    // a SHORT holds.
    cases[2].name = "time_without_offset_and_high_iso";
    cases[2].time = rawframe::capture_time{"2027:01:02 03:04:05", ""};
    cases[2].exposure.iso = 204800;
    cases[2].exposure.exposure_time = std::array<std::uint32_t, 2>{30, 1};
    cases[2].exposure.f_number = 1.4;
    cases[2].exposure.focal_length = 12.5;
    // 204800 does not fit in 16 bits, so ISO stops at 65535 while ISOSpeed carries the real value
    // and SensitivityType says which kind it is.
    cases[2].expected = {{"DateTimeOriginal", "2027:01:02 03:04:05"},
                         {"OffsetTimeOriginal", ""},
                         {"ExposureTime", "30"},
                         {"FNumber", "1.4"},
                         {"ISO", "65535"},
                         {"ISOSpeed", "204800"},
                         {"SensitivityType", "ISO Speed"},
                         {"FocalLength", "12.5 mm"},
                         {"LensModel", ""}};

    // Exposure alone: an EXIF IFD, but no date anywhere.
    cases[3].name = "exposure_without_time";
    cases[3].exposure.iso = 100;
    cases[3].expected = {{"ISO", "100"}, {"ExifVersion", "0232"}, {"ModifyDate", ""}, {"DateTimeOriginal", ""}};
    return cases;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DngMetadata, ::testing::ValuesIn(metadata_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
