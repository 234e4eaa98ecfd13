// rawframe dng's files as independent raw decoders read them: dcraw and
// LibRaw must decode exactly the frame's samples, name the declared mosaic
// and levels, and render each colour as that colour.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "fifo_reader.hpp"
#include "known_frames.hpp"
#include "layout_frames.hpp"
#include "layout_model.hpp"
#include "process.hpp"
#include "rawformat/frame_kind.hpp"
#include "rawformat/pixel_format.hpp"
#include "sample_scene.hpp"
#include "test_files.hpp"

namespace rawframe {

void PrintTo(cfa_pattern pattern, std::ostream* out) { *out << cfa_name(pattern); }

}  // namespace rawframe

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::large_frame;
using test_support::process_result;
using test_support::small_frame;

std::string rawframe_path() { return test_support::tool_path("RAWFRAME_TOOL", RAWFRAME_BUILD_TOOL); }

// A binary PGM (P5) or PPM (P6) image, values as stored.
struct pnm_image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 0;
    std::vector<std::uint16_t> values;  // row by row, channels interleaved

    std::uint16_t at(std::uint32_t x, std::uint32_t y, unsigned channel) const
    {
        return values[(std::size_t{y} * width + x) * channels + channel];
    }
};

std::optional<pnm_image> parse_pnm(const std::string& data)
{
    std::size_t position = 0;
    const auto next_word = [&] {
        while (position < data.size() && std::isspace(static_cast<unsigned char>(data[position]))) {
            ++position;
        }
        const std::size_t start = position;
        while (position < data.size() && !std::isspace(static_cast<unsigned char>(data[position]))) {
            ++position;
        }
        return data.substr(start, position - start);
    };
    pnm_image image;
    const std::string magic = next_word();
    image.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    const std::string width = next_word();
    const std::string height = next_word();
    const std::string maxval = next_word();
    ++position;  // the single white space before the pixels
    if (image.channels == 0 || width.empty() || height.empty() || maxval.empty()) {
        return std::nullopt;
    }
    image.width = static_cast<std::uint32_t>(std::stoul(width));
    image.height = static_cast<std::uint32_t>(std::stoul(height));
    const unsigned value_bytes = std::stoul(maxval) > 255 ? 2 : 1;
    const std::size_t count = std::size_t{image.width} * image.height * image.channels;
    if (data.size() - position != count * value_bytes) {
        return std::nullopt;
    }
    image.values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(data[position + k]); };
        image.values[i] = value_bytes == 2 ? static_cast<std::uint16_t>(byte(2 * i) << 8 | byte(2 * i + 1))
                                           : byte(i);
    }
    return image;
}

std::string read_text(const fs::path& path)
{
    const bytes data = test_support::read_file(path);
    return std::string(data.begin(), data.end());
}

// The mean colour of the square of `side` pixels from (x0, y0).
std::array<double, 3> mean_colour(const pnm_image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t side)
{
    std::array<double, 3> mean{};
    for (std::uint32_t y = y0; y < y0 + side; ++y) {
        for (std::uint32_t x = x0; x < x0 + side; ++x) {
            for (unsigned channel = 0; channel < 3; ++channel) {
                mean[channel] += image.at(x, y, channel) / (static_cast<double>(side) * side);
            }
        }
    }
    return mean;
}

class DngTest {
protected:
    process_result run(const std::vector<std::string>& argv) const { return test_support::run(argv, dir_.path()); }
    fs::path file(const std::string& name) const { return dir_.path() / name; }

    // Writes `samples` as frame.raw: packed as the known frame of their size
    // when `known`, else laid out as `frame`, whose description `args` gains.
    void write_frame(const test_support::described_frame& frame, bool known,
                     const std::vector<std::uint16_t>& samples, std::vector<std::string>& args) const
    {
        if (known) {
            test_support::write_file(file("frame.raw"), layout_model::pack(samples, frame.format.bits));
        } else {
            test_support::write_file(file("frame.raw"), test_support::frame_file_of(frame, samples));
            const std::vector<std::string> description = frame.options();
            args.insert(args.end(), description.begin(), description.end());
        }
    }

    // Decodes `dng` with dcraw's document mode (the stored values, unscaled,
    // as a 16-bit PGM) and with LibRaw, each of which must give exactly
    // `samples`, `width` x `height`.
    void expect_decoders_give(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& samples,
                              const std::string& dng = "frame.dng") const
    {
        const process_result dcraw = run({"dcraw", "-D", "-4", "-c", dng});
        ASSERT_EQ(dcraw.exit_status, 0) << dcraw.errors;
        const std::optional<pnm_image> decoded = parse_pnm(dcraw.output);
        ASSERT_TRUE(decoded) << "dcraw wrote no PGM: " << dcraw.errors;
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(decoded->height, height);
        EXPECT_TRUE(decoded->values == samples) << "dcraw decoded other samples";

        // unprocessed_raw exits 0 even when it fails: only its file tells,
        // so an earlier one must not stand in for it.
        fs::remove(file(dng + ".pgm"));
        run({"unprocessed_raw", "-q", dng});
        const std::optional<pnm_image> libraw = parse_pnm(read_text(file(dng + ".pgm")));
        ASSERT_TRUE(libraw) << "unprocessed_raw wrote no PGM";
        EXPECT_TRUE(libraw->values == samples) << "LibRaw decoded other samples";
    }

    // exiftool -validate must find frame.dng valid. Uncompressed rows that
    // end inside a byte draw the one warning of its whole-image estimate,
    // ceil(width x height x bits / 8) bytes, which leaves out the padding
    // TIFF gives each row: the warning's counts must be those.
    void expect_valid(std::uint32_t width, std::uint32_t height, unsigned bits, bool strips) const
    {
        const process_result validated = run({"exiftool", "-validate", "-warning", "-a", "frame.dng"});
        EXPECT_EQ(validated.exit_status, 0) << validated.errors;
        if (strips && std::uint64_t{width} * bits % 8 != 0 && height > 1) {
            const std::uint64_t padded = std::uint64_t{height} * ((std::uint64_t{width} * bits + 7) / 8);
            const std::uint64_t unpadded = (std::uint64_t{width} * height * bits + 7) / 8;
            EXPECT_EQ(validated.output, "Validate                        : 1 Warning (minor)\n"
                                        "Warning                         : [minor] Oversized SubIFD "
                                        "StripByteCounts (" +
                                            std::to_string(padded) + " bytes, but expected " +
                                            std::to_string(unpadded) + ")\n");
            return;
        }
        EXPECT_NE(validated.output.find(": OK"), std::string::npos) << validated.output;
        EXPECT_EQ(validated.output.find("Warning"), std::string::npos) << validated.output;
    }

    test_support::scratch_directory dir_;
};

struct exact_case {
    rawformat::frame_geometry geometry;
    unsigned bits;
    const char* cfa;
    const char* black;           // as given to --black
    const char* identify_black;  // what raw-identify -v prints for it
};

void PrintTo(const exact_case& c, std::ostream* out)
{
    *out << c.geometry.width << "x" << c.geometry.height << " " << c.bits << "-bit " << c.cfa << ", black " << c.black;
}

class DngDecodesExactly : public DngTest, public ::testing::TestWithParam<exact_case> {};

// Random bytes are a frame of random samples in either layout.
TEST_P(DngDecodesExactly, ThroughDcrawAndLibraw)
{
    const exact_case& c = GetParam();
    const rawformat::frame_kind kind{c.geometry, c.bits};
    const bytes frame = test_support::random_bytes(kind.file_size(), c.bits * 7 + c.geometry.width);
    test_support::write_file(file("frame.raw"), frame);
    const process_result exported =
        run({rawframe_path(), "dng", "frame.raw", "--cfa", c.cfa, "--black", c.black, "--make", "Test Maker",
             "--model", "M 1"});
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;
    // The frame, its directories, and a preview within 256 x 256 pixels.
    const std::uintmax_t dng_size = fs::file_size(file("frame.dng"));
    EXPECT_GT(dng_size, kind.file_size());
    EXPECT_LT(dng_size, kind.file_size() + 2048 + 256 * 256 * 3);

    const std::vector<std::uint16_t> samples = layout_model::unpack(frame, c.bits);

    ASSERT_NO_FATAL_FAILURE(expect_decoders_give(c.geometry.width, c.geometry.height, samples));

    const process_result identify = run({"raw-identify", "-v", "frame.dng"});
    const std::string pattern = c.cfa;
    EXPECT_NE(identify.output.find("Filter pattern: " + pattern + pattern + pattern + pattern), std::string::npos)
        << identify.output;
    EXPECT_NE(identify.output.find(c.identify_black), std::string::npos) << identify.output;
    // The names and the default colour matrix, for D65, as the tags hold them.
    for (const char* line : {"Camera: Test Maker M 1 ", "UniqueCameraModel: =Test Maker M 1=", "DNG Illuminant 1: D65",
                             "DNG color matrix 1:\n3.2405\t-1.5371\t-0.4985\n-0.9693\t1.8760\t0.0416\n"}) {
        EXPECT_NE(identify.output.find(line), std::string::npos) << line << " not in:\n" << identify.output;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DngDecodesExactly,
                         ::testing::Values(exact_case{small_frame, 12, "RGGB", "64", "black: 64"},
                                           exact_case{small_frame, 10, "GBRG", "1,2,3,4", "cblack[6 .. 9]: 1 2 3 4"},
                                           exact_case{large_frame, 12, "BGGR", "10,20,30,40",
                                                      "cblack[6 .. 9]: 10 20 30 40"},
                                           exact_case{large_frame, 10, "GRBG", "16", "black: 16"}),
                         [](const auto& info) {
                             return std::to_string(info.param.geometry.width) + "x" +
                                    std::to_string(info.param.bits) + "bit";
                         });

class DngOfEveryLayout : public DngTest, public ::testing::Test {};

// Described frames of each layout family, BitsPerSample at their depth:
// both decoders must read exactly the samples the frame was built from.
TEST_F(DngOfEveryLayout, DecodesToTheFramesSamples)
{
    using rawformat::layout;
    const test_support::described_frame frames[] = {
        {{layout::mipi, 12}, 256, 64, 32, 0},  {{layout::lsb, 10}, 256, 64, 0, 100},
        {{layout::msb, 14}, 256, 64, 3, 0},    {{layout::u16le, 16}, 256, 64, 0, 0},
        {{layout::u16be, 12}, 256, 64, 4, 7},  {{layout::msb16le, 10}, 256, 64, 10, 0},
        // Rows of packed samples that end inside a byte or a group of them.
        {{layout::u16le, 10}, 999, 749},       {{layout::u16le, 12}, 999, 749},
        {{layout::u16le, 14}, 999, 749},       {{layout::u16le, 10}, 1002, 750},
        {{layout::u16le, 12}, 1002, 750, 6},   {{layout::u16le, 14}, 1002, 750},
    };
    unsigned seed = 40;
    for (const auto& frame : frames) {
        const std::vector<std::string> description = frame.options();
        SCOPED_TRACE(::testing::PrintToString(description));
        const auto samples = test_support::random_samples(std::size_t{frame.width} * frame.height,
                                                          frame.format.bits, ++seed);
        test_support::write_file(file("frame.raw"), test_support::frame_file_of(frame, samples));
        std::vector<std::string> args{rawframe_path(), "dng", "--force", "frame.raw"};
        args.insert(args.end(), description.begin(), description.end());
        const process_result exported = run(args);
        ASSERT_EQ(exported.exit_status, 0) << exported.errors;

        ASSERT_NO_FATAL_FAILURE(expect_decoders_give(frame.width, frame.height, samples));

        // The depth and the default model follow the frame.
        const process_result identify = run({"raw-identify", "-v", "frame.dng"});
        const std::string model = "Camera: rawframe " + std::to_string(frame.width) + "x" +
                                  std::to_string(frame.height) + " " + std::to_string(frame.format.bits) + "-bit";
        EXPECT_NE(identify.output.find(model), std::string::npos) << identify.output;
        // The raw image's, in the SubIFD beside IFD0's 8-bit preview.
        TIFF* tiff = TIFFOpen(file("frame.dng").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        std::uint16_t sub_directories = 0;
        std::uint64_t* sub_offsets = nullptr;
        std::uint16_t bits = 0;
        if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &sub_directories, &sub_offsets) == 1 && sub_directories == 1 &&
            TIFFSetSubDirectory(tiff, sub_offsets[0]) == 1) {
            TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        }
        TIFFClose(tiff);
        EXPECT_EQ(sub_directories, 1);
        EXPECT_EQ(bits, frame.format.bits);
        expect_valid(frame.width, frame.height, frame.format.bits, true);
    }
}

// A stream of frames after one header, a DNG of each frame: dcraw and LibRaw
// must read each as exactly its own frame's samples, strips or tiles, also
// with the rate and time codes of --fps; a frame selected keeps its number.
TEST_F(DngOfEveryLayout, EachFrameOfAStreamDecodesToItsOwnSamples)
{
    using rawformat::layout;
    struct stream_case {
        test_support::described_frame frame;
        std::vector<std::string> more;
    };
    const stream_case cases[] = {
        {{{layout::mipi, 12}, 256, 64, 32, 40}, {"--fps", "24"}},
        {{{layout::msb16le, 10}, 128, 32, 6, 0}, {"--compress", "--fps", "30000/1001"}},
        {{{layout::u16be, 14}, 64, 32, 0, 3}, {}},
    };
    unsigned seed = 70;
    for (const stream_case& c : cases) {
        const std::vector<std::string> description = c.frame.options();
        SCOPED_TRACE(::testing::PrintToString(description) + ::testing::PrintToString(c.more));
        test_support::described_frame headerless = c.frame;
        headerless.offset = 0;
        bytes stream(c.frame.offset, 0xE5);
        std::vector<std::vector<std::uint16_t>> samples;
        for (int k = 0; k < 3; ++k) {
            samples.push_back(test_support::random_samples(std::size_t{c.frame.width} * c.frame.height,
                                                           c.frame.format.bits, ++seed));
            const bytes rows = test_support::frame_file_of(headerless, samples.back());
            stream.insert(stream.end(), rows.begin(), rows.end());
        }
        test_support::write_file(file("clip.raw"), stream);
        fs::remove_all(file("out"));
        std::vector<std::string> args{rawframe_path(), "dng", "-o", "out", "clip.raw"};
        args.insert(args.end(), description.begin(), description.end());
        args.insert(args.end(), c.more.begin(), c.more.end());
        const process_result exported = run(args);
        ASSERT_EQ(exported.exit_status, 0) << exported.errors;
        EXPECT_FALSE(fs::exists(file("out/clip.dng")));
        for (std::size_t k = 1; k <= 3; ++k) {
            const std::string name = "out/clip_00000" + std::to_string(k) + ".dng";
            SCOPED_TRACE(name);
            ASSERT_NO_FATAL_FAILURE(expect_decoders_give(c.frame.width, c.frame.height, samples[k - 1], name));
        }

        fs::remove_all(file("out"));
        args.insert(args.end(), {"--frame", "2"});
        const process_result second = run(args);
        ASSERT_EQ(second.exit_status, 0) << second.errors;
        EXPECT_FALSE(fs::exists(file("out/clip_000001.dng")));
        EXPECT_FALSE(fs::exists(file("out/clip_000003.dng")));
        const process_result dcraw = run({"dcraw", "-D", "-4", "-c", "out/clip_000002.dng"});
        const std::optional<pnm_image> decoded = parse_pnm(dcraw.output);
        ASSERT_TRUE(decoded) << dcraw.errors;
        EXPECT_TRUE(decoded->values == samples[1]);
    }
}

// A row of packed samples ends on the byte after its last bit, padded with
// zero bits, as libtiff sizes it: two rows of two 10-bit samples, each 20
// bits in 3 bytes, written out by hand.
TEST_F(DngOfEveryLayout, RowsEndOnTheByteAfterTheirLastSample)
{
    const test_support::described_frame frame{{rawformat::layout::u16le, 10}, 2, 2, 0, 0};
    test_support::write_file(file("frame.raw"),
                             test_support::frame_file_of(frame, std::vector<std::uint16_t>{0, 1, 1023, 512}));
    std::vector<std::string> args{rawframe_path(), "dng", "frame.raw"};
    const std::vector<std::string> description = frame.options();
    args.insert(args.end(), description.begin(), description.end());
    const process_result exported = run(args);
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;
    // The raw image, in the SubIFD beside the preview's IFD0.
    TIFF* tiff = TIFFOpen(file("frame.dng").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint16_t sub_directories = 0;
    std::uint64_t* sub_offsets = nullptr;
    tmsize_t scanline = 0;
    tmsize_t read = 0;
    bytes strip(16, 0xA5);
    if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &sub_directories, &sub_offsets) == 1 && sub_directories == 1 &&
        TIFFSetSubDirectory(tiff, sub_offsets[0]) == 1) {
        scanline = TIFFScanlineSize(tiff);
        read = TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    }
    TIFFClose(tiff);
    EXPECT_EQ(scanline, 3);
    ASSERT_EQ(read, 6);
    strip.resize(6);
    EXPECT_EQ(strip, (bytes{0x00, 0x00, 0x10, 0xFF, 0xE0, 0x00}));
}

// convert --to msb writes rows of any width, which are as valid an input:
// its file and the DNG made from it must be what the u16 frame gives.
TEST_F(DngOfEveryLayout, MsbRowsOfAnyWidthConvertAndExport)
{
    for (const unsigned bits : {10u, 12u, 14u}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit");
        const test_support::described_frame frame{{rawformat::layout::u16le, bits}, 999, 7};
        const auto samples = test_support::random_samples(std::size_t{frame.width} * frame.height, bits, bits);
        test_support::write_file(file("frame.raw"), test_support::frame_file_of(frame, samples));
        std::vector<std::string> args{rawframe_path(), "convert", "--force", "frame.raw", "-o", "msb",
                                      "--to", "msb:" + std::to_string(bits)};
        const std::vector<std::string> description = frame.options();
        args.insert(args.end(), description.begin(), description.end());
        const process_result converted = run(args);
        ASSERT_EQ(converted.exit_status, 0) << converted.errors;
        // The model: each row its samples' bits, most significant first, then
        // zero bits to the byte.
        bytes expected;
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            std::uint64_t pending = 0;
            unsigned count = 0;
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                pending = pending << bits | samples[std::size_t{y} * frame.width + x];
                for (count += bits; count >= 8; count -= 8) {
                    expected.push_back(static_cast<std::uint8_t>(pending >> (count - 8)));
                }
            }
            if (count > 0) {
                expected.push_back(static_cast<std::uint8_t>(pending << (8 - count)));
            }
        }
        EXPECT_TRUE(test_support::read_file(file("msb/frame.raw")) == expected);

        // The same DNG, byte for byte, from either frame, their dates alike.
        fs::last_write_time(file("msb/frame.raw"), fs::last_write_time(file("frame.raw")));
        args = {rawframe_path(), "dng", "--force", "frame.raw"};
        args.insert(args.end(), description.begin(), description.end());
        ASSERT_EQ(run(args).exit_status, 0);
        ASSERT_EQ(run({rawframe_path(), "dng", "--force", "msb/frame.raw", "-o", "msb", "--layout", "msb", "--bits",
                       std::to_string(bits), "--size", "999x7"})
                      .exit_status,
                  0);
        EXPECT_TRUE(test_support::read_file(file("msb/frame.dng")) == test_support::read_file(file("frame.dng")));
    }
}

// An RGB(A) TIFF as 8-bit RGB, whatever its depth; empty when unreadable.
pnm_image read_tiff(const fs::path& path)
{
    pnm_image image;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return image;
    }
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
    std::vector<std::uint32_t> pixels(std::size_t{image.width} * image.height);
    if (TIFFReadRGBAImageOriented(tiff, image.width, image.height, pixels.data(), ORIENTATION_TOPLEFT, 0) == 1) {
        image.channels = 3;
        for (const std::uint32_t pixel : pixels) {
            image.values.insert(image.values.end(), {static_cast<std::uint16_t>(TIFFGetR(pixel)),
                                                     static_cast<std::uint16_t>(TIFFGetG(pixel)),
                                                     static_cast<std::uint16_t>(TIFFGetB(pixel))});
        }
    }
    TIFFClose(tiff);
    return image;
}

// A frame shorter or narrower than one cell of whole mosaic periods has no
// preview: IFD0 is its raw image, which exiftool finds valid.
TEST_F(DngOfEveryLayout, FramesWithoutWholeCellsKeepTheRawImageInIfd0)
{
    const test_support::described_frame frames[] = {{{rawformat::layout::u16le, 12}, 64, 1},
                                                     {{rawformat::layout::u16le, 12}, 8, 4000}};
    for (const auto& frame : frames) {
        const std::vector<std::string> description = frame.options();
        SCOPED_TRACE(::testing::PrintToString(description));
        const auto samples = test_support::random_samples(std::size_t{frame.width} * frame.height, 12, frame.width);
        test_support::write_file(file("frame.raw"), test_support::frame_file_of(frame, samples));
        std::vector<std::string> args{rawframe_path(), "dng", "--force", "frame.raw"};
        args.insert(args.end(), description.begin(), description.end());
        ASSERT_EQ(run(args).exit_status, 0);
        const process_result listed =
            run({"exiftool", "-s", "-s", "-IFD0:SubfileType", "-IFD0:ImageWidth", "-SubIFD:all", "frame.dng"});
        EXPECT_EQ(listed.output, "SubfileType: Full-resolution image\nImageWidth: " + std::to_string(frame.width) + "\n");
        const process_result validated = run({"exiftool", "-validate", "-warning", "-a", "frame.dng"});
        EXPECT_NE(validated.output.find(": OK"), std::string::npos) << validated.output;
        EXPECT_EQ(validated.output.find("Warning"), std::string::npos) << validated.output;
    }
}

// What a compressed frame holds: content that predicts well, badly, or
// not at all.
enum class content { random, zeros, white, row_of_largest_differences };

struct compressed_case {
    const char* name;
    test_support::described_frame frame;  // with `known`, its format and size alone
    bool known;                           // a frame known by its size, not described
    const char* cfa;
    content fill;
};

void PrintTo(const compressed_case& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint16_t> samples_of(const compressed_case& c)
{
    const unsigned bits = c.frame.format.bits;
    const std::size_t count = std::size_t{c.frame.width} * c.frame.height;
    const auto white = static_cast<std::uint16_t>((1u << bits) - 1);
    switch (c.fill) {
    case content::random: return test_support::random_samples(count, bits, c.frame.width + bits);
    case content::zeros: return std::vector<std::uint16_t>(count, 0);
    case content::white: return std::vector<std::uint16_t>(count, white);
    case content::row_of_largest_differences: break;
    }
    // One row whose samples of each colour alternate between 0 and the
    // level farthest from it: the largest category, 16 at 16 bits, whose
    // difference 32768 has no further bits.
    std::vector<std::uint16_t> samples(count, 0);
    const std::uint32_t y = c.frame.height / 2;
    for (std::uint32_t x = 0; x < c.frame.width; ++x) {
        samples[std::size_t{y} * c.frame.width + x] = x % 4 < 2 ? 0 : bits == 16 ? 32768 : white;
    }
    return samples;
}

class DngCompressed : public DngTest, public ::testing::TestWithParam<compressed_case> {
protected:
    // The samples frame.dng's tiles hold, as its tags give their size, for
    // each of the frame's.
    double tiled_share(std::uint32_t width, std::uint32_t height) const
    {
        TIFF* tiff = TIFFOpen(file("frame.dng").c_str(), "r");
        std::uint16_t sub_directories = 0;
        std::uint64_t* sub_offsets = nullptr;
        std::uint32_t tile_width = 0;
        std::uint32_t tile_length = 0;
        if (tiff != nullptr && TIFFGetField(tiff, TIFFTAG_SUBIFD, &sub_directories, &sub_offsets) == 1 &&
            sub_directories == 1 && TIFFSetSubDirectory(tiff, sub_offsets[0]) == 1) {
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_length);
        }
        if (tiff != nullptr) {
            TIFFClose(tiff);
        }
        EXPECT_GT(tile_width, 0u);
        EXPECT_GT(tile_length, 0u);
        if (tile_width == 0 || tile_length == 0) {
            return 1;
        }
        const auto covered = [](std::uint32_t length, std::uint32_t side) {
            return static_cast<double>((length + side - 1) / side * side);
        };
        return covered(width, tile_width) * covered(height, tile_length) / (static_cast<double>(width) * height);
    }
};

// Lossless JPEG tiles: both decoders must read exactly the frame's samples,
// exiftool must find nothing amiss, and the file must be about as small as
// the content allows: random samples little larger than uncompressed ones,
// a single level a sliver of them.
TEST_P(DngCompressed, DecodesExactlyAndSmall)
{
    const compressed_case& c = GetParam();
    const std::vector<std::uint16_t> samples = samples_of(c);
    std::vector<std::string> args{rawframe_path(), "dng", "--compress", "--cfa", c.cfa, "frame.raw"};
    write_frame(c.frame, c.known, samples, args);
    const process_result exported = run(args);
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;

    ASSERT_NO_FATAL_FAILURE(expect_decoders_give(c.frame.width, c.frame.height, samples));

    const process_result identify = run({"raw-identify", "-v", "frame.dng"});
    const std::string pattern = c.cfa;
    EXPECT_NE(identify.output.find("Filter pattern: " + pattern + pattern + pattern + pattern), std::string::npos)
        << identify.output;

    expect_valid(c.frame.width, c.frame.height, c.frame.format.bits, false);

    // Against the uncompressed DNG, directories and all, but for the
    // preview both hold, which in a small frame outweighs its samples.
    fs::create_directory(file("uncompressed"));
    args.erase(args.begin() + 2);
    args.insert(args.end(), {"-o", "uncompressed"});
    ASSERT_EQ(run(args).exit_status, 0);
    const double preview = static_cast<double>(read_tiff(file("frame.dng")).values.size());
    EXPECT_GT(preview, 0);
    const double ratio = (static_cast<double>(fs::file_size(file("frame.dng"))) - preview) /
                         (static_cast<double>(fs::file_size(file("uncompressed/frame.dng"))) - preview);
    switch (c.fill) {
    // The difference of two random samples takes about 0.8 bits more than a
    // sample: at 10 bits, 8 % more, for each sample the tiles hold, those
    // past the frame too.
    case content::random: EXPECT_LT(ratio / tiled_share(c.frame.width, c.frame.height), 1.10); break;
    case content::zeros:
    case content::white: EXPECT_LT(ratio, 0.12); break;
    case content::row_of_largest_differences: EXPECT_LT(ratio, 0.15); break;
    }
}

using rawformat::layout;

INSTANTIATE_TEST_SUITE_P(
    Frames, DngCompressed,
    ::testing::Values(
        compressed_case{"small_12bit_random", {{layout::msb16le, 12}, small_frame.width, small_frame.height}, true,
                        "RGGB", content::random},
        compressed_case{"large_10bit_random", {{layout::msb16le, 10}, large_frame.width, large_frame.height}, true,
                        "BGGR", content::random},
        compressed_case{"small_10bit_zeros", {{layout::msb16le, 10}, small_frame.width, small_frame.height}, true,
                        "GRBG", content::zeros},
        compressed_case{"large_12bit_white", {{layout::msb16le, 12}, large_frame.width, large_frame.height}, true,
                        "GBRG", content::white},
        compressed_case{"small_12bit_largest_differences",
                        {{layout::msb16le, 12}, small_frame.width, small_frame.height}, true, "RGGB",
                        content::row_of_largest_differences},
        compressed_case{"u16le_16bit_largest_differences", {{layout::u16le, 16}, 600, 530}, false, "GRBG",
                        content::row_of_largest_differences},
        compressed_case{"u16le_16bit_random", {{layout::u16le, 16}, 400, 300}, false, "BGGR", content::random},
        compressed_case{"mipi_12bit_random", {{layout::mipi, 12}, 256, 64, 32, 0}, false, "GBRG", content::random},
        // Narrower and shorter than one tile, padded by a fifth.
        compressed_case{"msb_14bit_largest_differences", {{layout::msb, 14}, 200, 100, 3, 0}, false, "RGGB",
                        content::row_of_largest_differences},
        compressed_case{"msb_14bit_random", {{layout::msb, 14}, 448, 240}, false, "BGGR", content::random},
        compressed_case{"lsb_10bit_random", {{layout::lsb, 10}, 1000, 700, 0, 100}, false, "GRBG",
                        content::random},
        // Widths whose packed rows end inside a byte or a group of samples.
        compressed_case{"u16le_10bit_999_random", {{layout::u16le, 10}, 999, 749}, false, "RGGB", content::random},
        compressed_case{"u16le_12bit_999_random", {{layout::u16le, 12}, 999, 749}, false, "GBRG", content::random},
        compressed_case{"u16le_14bit_999_random", {{layout::u16le, 14}, 999, 749}, false, "BGGR", content::random},
        compressed_case{"u16le_10bit_1002_random", {{layout::u16le, 10}, 1002, 750}, false, "GRBG",
                        content::random},
        compressed_case{"u16le_12bit_1002_largest_differences", {{layout::u16le, 12}, 1002, 750}, false, "RGGB",
                        content::row_of_largest_differences},
        compressed_case{"u16le_14bit_1002_random", {{layout::u16le, 14}, 1002, 750}, false, "BGGR",
                        content::random}),
    [](const auto& info) { return std::string(info.param.name); });

class DngColours : public DngTest, public ::testing::TestWithParam<rawframe::cfa_pattern> {};

// A 10-bit frame mosaicked in the pattern under test, with signal only on the
// red sites in its left third, only on green in the middle, only on blue on
// the right. Exported with that pattern and rendered, each third must come
// out in its colour, both in the camera's own colours and in sRGB through the
// colour matrix.
TEST_P(DngColours, EachThirdRendersInItsColour)
{
    const rawformat::frame_geometry geometry = small_frame;
    const std::array<std::uint8_t, 4> colours = rawframe::cfa_colours(GetParam());
    std::vector<std::uint16_t> samples(std::size_t{geometry.width} * geometry.height);
    for (std::uint32_t y = 0; y < geometry.height; ++y) {
        for (std::uint32_t x = 0; x < geometry.width; ++x) {
            const unsigned third = 3 * x / geometry.width;
            samples[std::size_t{y} * geometry.width + x] = colours[(y % 2) * 2 + x % 2] == third ? 700 : 0;
        }
    }
    test_support::write_file(file("frame.raw"), layout_model::pack(samples, 10));
    const std::string pattern(rawframe::cfa_name(GetParam()));
    const process_result exported = run({rawframe_path(), "dng", "frame.raw", "--cfa", pattern});
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;

    for (const char* space : {"0", "1"}) {
        SCOPED_TRACE(std::string("dcraw -o ") + space);
        const process_result dcraw = run({"dcraw", "-w", "-o", space, "-q", "0", "-c", "frame.dng"});
        const std::optional<pnm_image> image = parse_pnm(dcraw.output);
        ASSERT_TRUE(image) << "dcraw wrote no PPM: " << dcraw.errors;
        for (unsigned third = 0; third < 3; ++third) {
            // Mean colour of a block in the middle of the third.
            const std::array<double, 3> mean =
                mean_colour(*image, image->width * (2 * third + 1) / 6 - 50, image->height / 2 - 50, 100);
            for (unsigned channel = 0; channel < 3; ++channel) {
                if (channel == third) {
                    EXPECT_GT(mean[channel], 128) << "third " << third;
                } else {
                    EXPECT_LT(mean[channel], 8) << "third " << third << ", channel " << channel;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPattern, DngColours,
                         ::testing::Values(rawframe::cfa_pattern::rggb, rawframe::cfa_pattern::bggr,
                                           rawframe::cfa_pattern::grbg, rawframe::cfa_pattern::gbrg),
                         [](const auto& info) { return std::string(rawframe::cfa_name(info.param)); });

// The sRGB transfer curve to 8 bits, as published, for linear light in [0, 1].
double srgb_8bit(double linear)
{
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return 255 * encoded;
}

struct preview_case {
    const char* name;
    test_support::described_frame frame;  // with `known`, its format and size alone
    bool known;                           // a frame known by its size, not described
    bool compress;
    rawframe::cfa_pattern cfa;
    std::uint16_t black;
};

void PrintTo(const preview_case& c, std::ostream* out) { *out << c.name; }

class DngPreview : public DngTest, public ::testing::TestWithParam<preview_case> {};

// A chart: the top half red, green and blue thirds, only the sites of that
// colour lit; the bottom half a neutral gray. The preview that exiftool and
// dcraw -e extract must be at most 256 pixels along its longer side, in
// cells of whole mosaic periods, and show each patch in its sRGB colour
// under the default matrix: the level above black through the sRGB curve.
TEST_P(DngPreview, ExtractedByExiftoolAndDcrawShowsTheChartInItsColours)
{
    const preview_case& c = GetParam();
    const std::uint32_t width = c.frame.width;
    const std::uint32_t height = c.frame.height;
    const unsigned bits = c.frame.format.bits;
    const double white = (1u << bits) - 1;
    const std::uint16_t lit = static_cast<std::uint16_t>(c.black + 0.6 * (white - c.black));
    const std::uint16_t gray = static_cast<std::uint16_t>(c.black + 0.2 * (white - c.black));
    const std::array<std::uint8_t, 4> colours = rawframe::cfa_colours(c.cfa);
    std::vector<std::uint16_t> samples(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool top = y < height / 2;
            const bool shown = colours[(y % 2) * 2 + x % 2] == 3 * x / width;
            samples[std::size_t{y} * width + x] = top ? (shown ? lit : c.black) : gray;
        }
    }
    // The levels and the neutral given: the chart's few levels would
    // otherwise be taken as clipped at the brightest, and balanced.
    std::vector<std::string> args{rawframe_path(), "dng", "frame.raw", "--cfa", std::string(rawframe::cfa_name(c.cfa)),
                                  "--black", std::to_string(c.black), "--white", std::to_string((1u << bits) - 1),
                                  "--wb", "none"};
    if (c.compress) {
        args.push_back("--compress");
    }
    write_frame(c.frame, c.known, samples, args);
    const process_result exported = run(args);
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;

    const process_result thumbnail = run({"exiftool", "-b", "-ThumbnailTIFF", "frame.dng"});
    test_support::write_file(file("preview.tif"), bytes(thumbnail.output.begin(), thumbnail.output.end()));
    const process_result dcraw = run({"dcraw", "-e", "-c", "frame.dng"});
    const std::optional<pnm_image> dcraw_preview = parse_pnm(dcraw.output);
    ASSERT_TRUE(dcraw_preview) << "dcraw -e wrote no PPM: " << dcraw.errors;
    const pnm_image extracted[] = {read_tiff(file("preview.tif")), *dcraw_preview};

    const std::uint32_t cell = 2 * ((std::max(width, height) + 511) / 512);
    const double level = (lit - c.black) / (white - c.black);
    const double gray_level = (gray - c.black) / (white - c.black);
    for (const pnm_image& image : extracted) {
        ASSERT_EQ(image.channels, 3u) << "exiftool extracted no RGB TIFF";
        EXPECT_EQ(image.width, width / cell);
        EXPECT_EQ(image.height, height / cell);
        EXPECT_LE(std::max(image.width, image.height), 256u);
        for (unsigned third = 0; third < 3; ++third) {
            SCOPED_TRACE("third " + std::to_string(third));
            const std::uint32_t x = image.width * (2 * third + 1) / 6;
            for (unsigned channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(image.at(x, image.height / 4, channel), channel == third ? srgb_8bit(level) : 0, 1)
                    << "channel " << channel;
                EXPECT_NEAR(image.at(x, image.height * 3 / 4, channel), srgb_8bit(gray_level), 1)
                    << "gray, channel " << channel;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DngPreview,
    ::testing::Values(
        // The strips made by the unit swap, then lossless JPEG tiles.
        preview_case{"large_12bit_strips", {{layout::msb16le, 12}, large_frame.width, large_frame.height}, true,
                     false, rawframe::cfa_pattern::rggb, 100},
        preview_case{"large_12bit_tiles", {{layout::msb16le, 12}, large_frame.width, large_frame.height}, true, true,
                     rawframe::cfa_pattern::gbrg, 100},
        // Through the layout stream, padded rows, a portrait frame.
        preview_case{"mipi_10bit_portrait_strips", {{layout::mipi, 10}, 600, 1300, 12, 0}, false, false,
                     rawframe::cfa_pattern::grbg, 64},
        preview_case{"u16le_16bit_tiles", {{layout::u16le, 16}, 1000, 702}, false, true, rawframe::cfa_pattern::bggr,
                     4096},
        // Small enough for cells of one mosaic period.
        preview_case{"lsb_12bit_tiny_strips", {{layout::lsb, 12}, 64, 48}, false, false, rawframe::cfa_pattern::rggb,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

struct renderer {
    const char* program;
    std::vector<std::string> (*command)(const fs::path& directory);  // renders frame.dng to out.tif
};

void PrintTo(const renderer& r, std::ostream* out) { *out << r.program; }

class DngFullRenderers : public DngTest, public ::testing::TestWithParam<renderer> {};

// Full raw processors, when installed (scripts/test.sh --renderers installs
// them): the top half of the frame has red, green and blue thirds, the bottom
// half bands of neutral gray, in a GRBG mosaic with a black level.
TEST_P(DngFullRenderers, RenderColoursAndNeutralGrays)
{
    if (!test_support::on_path(GetParam().program)) {
        GTEST_SKIP() << GetParam().program << " is not installed";
    }
    const rawformat::frame_geometry geometry = large_frame;
    const std::array<std::uint8_t, 4> colours = rawframe::cfa_colours(rawframe::cfa_pattern::grbg);
    std::vector<std::uint16_t> samples(std::size_t{geometry.width} * geometry.height);
    for (std::uint32_t y = 0; y < geometry.height; ++y) {
        for (std::uint32_t x = 0; x < geometry.width; ++x) {
            const unsigned third = 3 * x / geometry.width;
            const bool lit = y >= geometry.height / 2 || colours[(y % 2) * 2 + x % 2] == third;
            samples[std::size_t{y} * geometry.width + x] =
                static_cast<std::uint16_t>(lit ? (y >= geometry.height / 2 ? 600 + 900 * third : 1500) : 100);
        }
    }
    test_support::write_file(file("frame.raw"), layout_model::pack(samples, 12));
    const process_result exported = run({rawframe_path(), "dng", "frame.raw", "--cfa", "GRBG", "--black", "100"});
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;

    // Renderers may exit 0 on failure: only the picture tells.
    const process_result rendered = run(GetParam().command(dir_.path()));
    const pnm_image image = read_tiff(file("out.tif"));
    ASSERT_EQ(image.channels, 3u) << rendered.output << rendered.errors;
    const std::uint32_t side = image.width / 20;
    for (unsigned third = 0; third < 3; ++third) {
        SCOPED_TRACE("third " + std::to_string(third));
        const std::uint32_t x0 = image.width * (2 * third + 1) / 6 - side / 2;
        const std::array<double, 3> colour = mean_colour(image, x0, image.height / 4 - side / 2, side);
        for (unsigned channel = 0; channel < 3; ++channel) {
            if (channel == third) {
                EXPECT_GT(colour[channel], 100);
            } else {
                EXPECT_LT(colour[channel], 10) << "channel " << channel;
            }
        }
        const std::array<double, 3> gray = mean_colour(image, x0, image.height * 3 / 4 - side / 2, side);
        EXPECT_GT(gray[1], 20);
        EXPECT_NEAR(gray[0], gray[1], 2) << "gray is not neutral";
        EXPECT_NEAR(gray[2], gray[1], 2) << "gray is not neutral";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Installed, DngFullRenderers,
    ::testing::Values(renderer{"darktable-cli",
                               [](const fs::path& directory) -> std::vector<std::string> {
                                   return {"env", "HOME=" + directory.string(), "darktable-cli", "frame.dng",
                                           "out.tif", "--core", "--configdir", (directory / "config").string(),
                                           "--library", ":memory:"};
                               }},
                      renderer{"rawtherapee-cli",
                               [](const fs::path& directory) -> std::vector<std::string> {
                                   return {"env",        "HOME=" + directory.string(), "rawtherapee-cli", "-q", "-o",
                                           "out.tif", "-t", "-Y", "-c", "frame.dng"};
                               }}),
    [](const auto& info) {
        std::string name = info.param.program;
        return name.substr(0, name.find('-'));
    });

class DngOfTheSampleFrame : public DngTest, public ::testing::Test {
protected:
    // The largest difference between channels over the chart's gray patches
    // from dark gray to white, rendered by dcraw with the DNG's white balance.
    double largest_cast(const std::string& dng) const
    {
        const process_result dcraw = run({"dcraw", "-w", "-o", "1", "-q", "0", "-c", dng});
        const std::optional<pnm_image> image = parse_pnm(dcraw.output);
        EXPECT_TRUE(image) << "dcraw wrote no PPM: " << dcraw.errors;
        double cast = image ? 0 : 255;
        for (std::size_t i = 0; image && i < sample_scene::chart.size(); ++i) {
            const sample_scene::patch& patch = sample_scene::chart[i];
            if (patch.colour[0] != patch.colour[1] || patch.colour[1] != patch.colour[2] || patch.colour[0] < 0.05) {
                continue;  // a colour, or too dark to tell
            }
            const sample_scene::area area = sample_scene::patch_area(i);
            const std::uint32_t side = image->width / 40;
            const auto x = static_cast<std::uint32_t>(image->width * (area.left + area.right) / 2) - side / 2;
            const auto y = static_cast<std::uint32_t>(image->height * (area.top + area.bottom) / 2) - side / 2;
            const std::array<double, 3> mean = mean_colour(*image, x, y, side);
            cast = std::max({cast, std::abs(mean[0] - mean[1]), std::abs(mean[2] - mean[1]),
                             std::abs(mean[0] - mean[2])});
        }
        return cast;
    }
};

// The sample camera's profile states its sensor's 12-bit black level; a
// 10-bit frame made from a 12-bit one by dropping two bits must render its
// gray patches gray through it, as the 12-bit frame does. Taken at 10 bits,
// the black level is four times the frame's, and the grays turn green.
TEST_F(DngOfTheSampleFrame, GraysStayNeutralAtEveryDepth)
{
    ASSERT_EQ(run({MAKE_SAMPLE_FRAME, "frame.raw", "large", "GRBG"}).exit_status, 0);
    fs::create_directory(file("crw"));
    const process_result converted = run({rawframe_path(), "convert", "-o", "crw", "frame.raw"});
    ASSERT_EQ(converted.exit_status, 0) << converted.errors;
    const auto cast_with_profile = [&](const std::string& frame, const std::vector<std::string>& levels) {
        std::vector<std::string> args{rawframe_path(), "dng", "--force", "--profile", SAMPLE_CAMERA_PROFILE,
                                      "--cfa", "GRBG", frame};
        args.insert(args.end(), levels.begin(), levels.end());
        const process_result exported = run(args);
        EXPECT_EQ(exported.exit_status, 0) << exported.errors;
        return largest_cast("frame.dng");
    };
    EXPECT_LT(cast_with_profile("frame.raw", {}), 3);
    EXPECT_LT(cast_with_profile("crw/frame.crw", {}), 3);
    EXPECT_GT(cast_with_profile("crw/frame.crw", {"--levels-bits", "10", "--white", "1023"}), 10);
}

// Without a profile, the camera's neutral unknown, the frame's own white
// balance renders the grays near neutral, and says so; --wb none keeps
// camera RGB unbalanced, as a neutral of 1,1,1 does, and the grays green.
TEST_F(DngOfTheSampleFrame, WithoutAProfileTheFramesOwnBalanceRendersGraysNearNeutral)
{
    ASSERT_EQ(run({MAKE_SAMPLE_FRAME, "frame.raw", "large"}).exit_status, 0);
    for (const char* compression : {"--force", "--compress"}) {
        SCOPED_TRACE(compression);
        const process_result estimated = run({rawframe_path(), "dng", compression, "--force", "frame.raw"});
        ASSERT_EQ(estimated.exit_status, 0) << estimated.errors;
        EXPECT_NE(estimated.errors.find("rawframe dng: frame.raw: white balance estimated from the frame: 0."),
                  std::string::npos)
            << estimated.errors;
        EXPECT_LE(largest_cast("frame.dng"), 15);
    }
    ASSERT_EQ(run({rawframe_path(), "dng", "--force", "--wb", "none", "frame.raw"}).exit_status, 0);
    const bytes unbalanced = test_support::read_file(file("frame.dng"));
    EXPECT_GT(largest_cast("frame.dng"), 40);
    ASSERT_EQ(run({rawframe_path(), "dng", "--force", "--neutral", "1,1,1", "frame.raw"}).exit_status, 0);
    EXPECT_TRUE(test_support::read_file(file("frame.dng")) == unbalanced);
}

// A 12-bit frame shifted up to 16 bits clips at 65520: the DNG states that
// white level, however it is written, its embedded preview draws the clipped
// light white, and info counts as clipped the samples the 12-bit frame has
// at 4095.
TEST_F(DngOfTheSampleFrame, AFrameShiftedUpClipsWhereItsSamplesPileUp)
{
    ASSERT_EQ(run({MAKE_SAMPLE_FRAME, "frame.raw", "large"}).exit_status, 0);
    ASSERT_EQ(run({rawframe_path(), "convert", "--to", "u16le:16", "-o", "up", "frame.raw"}).exit_status, 0);
    const std::vector<std::string> description{"--layout", "u16le", "--bits", "16", "--size", "4480x3348"};
    const auto with_description = [&](std::vector<std::string> args) {
        args.insert(args.end(), description.begin(), description.end());
        return args;
    };
    const auto clipped = [](const std::string& line) {
        const std::size_t at = line.find("clipped ");
        return at == std::string::npos ? std::string() : line.substr(at, line.find('\n') - at);
    };
    const process_result twelve = run({rawframe_path(), "info", "frame.raw"});
    const process_result sixteen = run(with_description({rawframe_path(), "info", "up/frame.raw"}));
    ASSERT_NE(clipped(twelve.output), "clipped 0") << twelve.output;
    EXPECT_EQ(clipped(sixteen.output), clipped(twelve.output));
    EXPECT_NE(sixteen.output.find("up/frame.raw: white level 65520 found where the samples pile up\n"),
              std::string::npos)
        << sixteen.output;

    // Strips into a file, strips into a FIFO (which cannot take the
    // directories again), tiles.
    const auto exported = [&](const std::vector<std::string>& args) {
        const process_result result = run(with_description(args));
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_NE(result.errors.find("white level 65520 found where the samples pile up"), std::string::npos)
            << result.errors;
    };
    exported({rawframe_path(), "dng", "--force", "up/frame.raw"});
    fs::create_directory(file("fifo"));
    ASSERT_EQ(::mkfifo(file("fifo/frame.dng").c_str(), 0600), 0);
    const bytes through_fifo = test_support::bytes_through_fifo(
        file("fifo/frame.dng"), [&] { exported({rawframe_path(), "dng", "--force", "-o", "fifo", "up/frame.raw"}); });
    EXPECT_TRUE(through_fifo == test_support::read_file(file("frame.dng")));
    exported({rawframe_path(), "dng", "--force", "--compress", "up/frame.raw", "-o", "tiles"});
    for (const std::string dng : {"frame.dng", "tiles/frame.dng"}) {
        SCOPED_TRACE(dng);
        EXPECT_EQ(run({"exiftool", "-s3", "-WhiteLevel", dng}).output, "65520\n");
        const process_result thumbnail = run({"exiftool", "-b", "-ThumbnailTIFF", dng});
        test_support::write_file(file("preview.tif"), bytes(thumbnail.output.begin(), thumbnail.output.end()));
        const pnm_image preview = read_tiff(file("preview.tif"));
        ASSERT_EQ(preview.channels, 3u);
        const auto x = static_cast<std::uint32_t>(preview.width * sample_scene::light_x);
        const auto y = static_cast<std::uint32_t>(preview.height * sample_scene::light_y);
        for (unsigned channel = 0; channel < 3; ++channel) {
            EXPECT_EQ(preview.at(x, y, channel), 255) << "channel " << channel;
        }
    }
}

}  // namespace

namespace {

// Frames of 12-bit levels shifted up to 16 bits whose clipped samples pile
// up at 4095 << 4 = 65520, built so that every reader of the DNG must find
// that level: rawframe info finds it, and the DNG must say it too, whichever
// rows the clipped samples lie in and however small the frame.
struct piled_case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    // Whether the sample at (x, y) is clipped.
    bool (*clipped)(std::uint32_t x, std::uint32_t y);

    friend std::ostream& operator<<(std::ostream& out, const piled_case& c) { return out << c.name; }
};

const piled_case piled_cases[] = {
    // A frame this size has preview cells of 6 x 6 samples whose blocks are
    // their rows 2 and 3: here only the rows between them clip, as a thin
    // bright line can.
    {"clipped rows between the preview's blocks", 1200, 900,
     [](std::uint32_t x, std::uint32_t y) { return x < 300 && (y % 6 == 0 || y % 6 == 1); }},
    // Too short for a single preview cell.
    {"too small for a preview", 600, 3, [](std::uint32_t x, std::uint32_t) { return x < 150; }},
};

class DngFindsTheFramesWhiteLevel : public DngTest, public ::testing::TestWithParam<piled_case> {};

INSTANTIATE_TEST_SUITE_P(Frames, DngFindsTheFramesWhiteLevel, ::testing::ValuesIn(piled_cases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST_P(DngFindsTheFramesWhiteLevel, AsInfoFindsIt)
{
    const piled_case& c = GetParam();
    const test_support::described_frame frame{{rawformat::layout::u16le, 16}, c.width, c.height};
    std::vector<std::uint16_t> samples(std::size_t{c.width} * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            // Unclipped levels 100 to 4089, rising to the pile as a scene's do.
            const std::uint32_t level = c.clipped(x, y) ? 4095 : 100 + (x * 7919 + y * 31) % 3990;
            samples[std::size_t{y} * c.width + x] = static_cast<std::uint16_t>(level << 4);
        }
    }
    test_support::write_file(file("frame.raw"), test_support::frame_file_of(frame, samples));
    const std::vector<std::string> description = frame.options();

    std::vector<std::string> info{rawframe_path(), "info", "--json", "frame.raw"};
    info.insert(info.end(), description.begin(), description.end());
    const process_result told = run(info);
    ASSERT_EQ(told.exit_status, 0) << told.errors;
    EXPECT_NE(told.output.find("\"white_found\":65520"), std::string::npos) << told.output;

    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "--compress" : "strips");
        std::vector<std::string> args{rawframe_path(), "dng", "--force", "frame.raw"};
        if (compress) {
            args.push_back("--compress");
        }
        args.insert(args.end(), description.begin(), description.end());
        const process_result exported = run(args);
        ASSERT_EQ(exported.exit_status, 0) << exported.errors;
        EXPECT_NE(exported.errors.find("white level 65520 found"), std::string::npos) << exported.errors;
        EXPECT_EQ(run({"exiftool", "-s", "-s", "-s", "-WhiteLevel", "frame.dng"}).output, "65520\n");
    }
}

}  // namespace
