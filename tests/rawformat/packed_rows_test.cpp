/*
 * Checks the reduction of packed 12-bit rows to 10 bits, the group functions that pack and unpack
 * samples, and the lookup of a frame's geometry and depth from its file size. Expected values come
 * from fixed bytes worked out by hand or from layout_model, which packs and unpacks whole
 * sequences of samples. The group tests pin down where each bit lies, and the row tests then check
 * truncation, random data, bounds and refusals. Random input uses fixed seeds, so a failure
 * repeats.
 */
#include "rawformat/packed_rows.hpp"
#include "rawformat/frame_kind.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "layout_model.hpp"

namespace {

using rawformat::sample;
using bytes = std::vector<std::uint8_t>;
using samples = std::vector<std::uint16_t>;

// Sizes scratch and output from the width. Callers keep it a multiple of 8, the samples in a
// 10-bit group: 8 samples turn 12 bytes into 10.
bytes convert(const bytes& input, std::size_t width)
{
    std::vector<sample> scratch(width);
    bytes output(rawformat::packed10_length(width));
    rawformat::convert_row(input, width, scratch, output);
    return output;
}

TEST(ConvertRow, WorkedExample)
{
    const bytes input{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67};
    // Bytes are swapped within each pair and then read from the high bits down: 12 34 56 78 9A BC
    // becomes 34 12 78 56 BC 9A, which splits into 341, 278, 56B and C9A.
    const auto first = rawformat::unpack12_group(std::span<const std::uint8_t, 6>(input.data(), 6));
    const auto second = rawformat::unpack12_group(std::span<const std::uint8_t, 6>(input.data() + 6, 6));
    EXPECT_EQ(first, (std::array<sample, 4>{0x341, 0x278, 0x56B, 0xC9A}));
    EXPECT_EQ(second, (std::array<sample, 4>{0xF0D, 0xE23, 0x016, 0x745}));

    // The eight samples above without their two low bits: 0x341 is 833 and 833 >> 2 = 208, 0x745
    // is 1861 and 1861 >> 2 = 465.
    const std::array<sample, 8> reduced{208, 158, 346, 806, 963, 904, 5, 465};
    const bytes expected{0x09, 0x34, 0x6B, 0xE5, 0xF0, 0x26, 0x80, 0xF8, 0xD1, 0x15};
    const auto packed = rawformat::pack10_group(reduced);
    EXPECT_EQ(bytes(packed.begin(), packed.end()), expected);
    EXPECT_EQ(convert(input, 8), expected);
}

// One sample at its maximum, the rest of its group zero: shows where every
// bit of every position lands.
TEST(Unpack12Group, PlacesEachSample)
{
    const std::array<std::array<std::uint8_t, 6>, 4> groups{{
        {0xF0, 0xFF, 0x00, 0x00, 0x00, 0x00},
        {0x0F, 0x00, 0x00, 0xFF, 0x00, 0x00},
        {0x00, 0x00, 0xFF, 0x00, 0x00, 0xF0},
        {0x00, 0x00, 0x00, 0x00, 0xFF, 0x0F},
    }};
    for (std::size_t position = 0; position < groups.size(); ++position) {
        std::array<sample, 4> expected{};
        expected[position] = 4095;
        EXPECT_EQ(rawformat::unpack12_group(groups[position]), expected) << "s" << position;
        EXPECT_EQ(rawformat::pack12_group(expected), groups[position]) << "s" << position;
    }
}

TEST(Pack10Group, PlacesEachSample)
{
    // Each row sets ten bits and no two rows share one, so together they fill the group's 80 bits.
    // Sample 0 has its upper eight bits in byte 1 and its lower two at the top of byte 0.
    const std::array<std::array<std::uint8_t, 10>, 8> groups{{
        {0xC0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x3F, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0xFC, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xC0, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0xFC},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x03},
    }};
    for (std::size_t position = 0; position < groups.size(); ++position) {
        std::array<sample, 8> group{};
        group[position] = 1023;
        EXPECT_EQ(rawformat::pack10_group(group), groups[position]) << "t" << position;
    }
}

TEST(ConvertRow, UniformRowsStayUniform)
{
    for (const std::uint8_t fill : {0x00, 0xFF}) {
        const std::size_t width = 4480;
        EXPECT_EQ(convert(bytes(rawformat::packed12_length(width), fill), width),
                  bytes(rawformat::packed10_length(width), fill))
            << "fill " << int{fill};
    }
}

TEST(ConvertRow, TruncatesRatherThanRounds)
{
    // 3 must give 0 and 2047 must give 511, where rounding would give 1 and 512. Rounding 4095
    // would even give 1024, which does not fit in 10 bits.
    const samples input{0, 1, 2, 3, 4, 4094, 4095, 2047};
    const samples expected{0, 0, 0, 0, 1, 1023, 1023, 511};
    EXPECT_EQ(layout_model::unpack(convert(layout_model::pack(input, 12), 8), 10), expected);
}

TEST(ConvertRow, RandomRowsMatchLayoutModel)
{
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(0, 255);
    // Multiples of 8, from a single group up to a row wider than both known frames, whose own
    // widths, 3720 and 4480, are among them.
    for (const std::size_t width : {8, 16, 24, 64, 1000, 3720, 4480, 10000}) {
        bytes input(rawformat::packed12_length(width));
        for (std::uint8_t& b : input) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        EXPECT_EQ(convert(input, width), layout_model::convert(input)) << "width " << width;
    }
}

TEST(ConvertRow, WritesNothingPastTheRow)
{
    const std::size_t width = 16;
    const bytes input(rawformat::packed12_length(width), 0xFF);
    std::vector<sample> scratch(width);
    // 16 samples take 20 bytes, and 8 more follow as a guard. The input is all ones, so converted
    // data spilling over would be 0xFF and not 0xA5.
    bytes output(rawformat::packed10_length(width) + 8, 0xA5);
    rawformat::convert_row(input, width, scratch,
                           std::span<std::uint8_t>(output).first(rawformat::packed10_length(width)));
    EXPECT_EQ(bytes(output.end() - 8, output.end()), bytes(8, 0xA5));
}

TEST(Pack12Group, RoundTripsThroughLayoutModel)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 4095);
    for (int trial = 0; trial < 1000; ++trial) {
        std::array<sample, 4> group{};
        for (sample& s : group) {
            s = static_cast<sample>(value(random));
        }
        const auto packed = rawformat::pack12_group(group);
        EXPECT_EQ(bytes(packed.begin(), packed.end()), layout_model::pack(group, 12));
    }
}

TEST(FindGeometry, KnowsExactlyTwoFrames)
{
    struct known {
        std::uint64_t file_size;
        std::uint32_t width, height;
        std::size_t input_row, output_row;
        std::uint64_t output_file;
    };
    // Rows take 3/2 bytes a sample going in and 5/4 coming out: 3720 samples are 5580 and 4650
    // bytes, and 2772 such rows make 15467760 and 12889800.
    for (const known& k : {known{15467760, 3720, 2772, 5580, 4650, 12889800},
                           known{22498560, 4480, 3348, 6720, 5600, 18748800}}) {
        const auto geometry = rawformat::find_geometry(k.file_size);
        ASSERT_TRUE(geometry.has_value()) << k.file_size;
        EXPECT_EQ(geometry->width, k.width);
        EXPECT_EQ(geometry->height, k.height);
        EXPECT_EQ(geometry->input_row_length(), k.input_row);
        EXPECT_EQ(geometry->output_row_length(), k.output_row);
        EXPECT_EQ(geometry->input_file_size(), k.file_size);
        EXPECT_EQ(geometry->output_file_size(), k.output_file);
        EXPECT_EQ(std::uint64_t{geometry->height} * geometry->input_row_length(), k.file_size);
        EXPECT_LE(geometry->width, rawformat::max_row_samples);
    }
    // One byte either side of each known size, a 10-bit file's size, and a known size plus 2^32,
    // which would pass for the known one if the size were cut to 32 bits.
    for (const std::uint64_t size : {0ull, 15467759ull, 15467761ull, 22498559ull, 22498561ull,
                                     12889800ull, 15467760ull + (1ull << 32)}) {
        EXPECT_FALSE(rawformat::find_geometry(size).has_value()) << size;
    }
}

}  // namespace

namespace {

TEST(Unpack10Group, InvertsPack10GroupAndTheLayoutModel)
{
    std::mt19937 random(10);
    std::uniform_int_distribution<int> value(0, 1023);
    for (int trial = 0; trial < 1000; ++trial) {
        std::array<sample, 8> group{};
        for (sample& s : group) {
            s = static_cast<sample>(value(random));
        }
        // Eight 10-bit samples fill exactly the 10 bytes that the fixed-size span below requires.
        const bytes packed = layout_model::pack(group, 10);
        EXPECT_EQ(rawformat::unpack10_group(std::span<const std::uint8_t, 10>(packed.data(), 10)), group);
    }
}

TEST(IdentifyFrame, KnowsBothDepthsOfBothGeometries)
{
    struct known {
        std::uint64_t size;
        unsigned bits;
        std::uint32_t width;
    };
    for (const known& k : {known{15467760, 12, 3720}, known{22498560, 12, 4480},
                           known{12889800, 10, 3720}, known{18748800, 10, 4480}}) {
        const auto kind = rawformat::identify_frame(k.size);
        ASSERT_TRUE(kind.has_value()) << k.size;
        EXPECT_EQ(kind->bits, k.bits);
        EXPECT_EQ(kind->geometry.width, k.width);
        EXPECT_EQ(kind->file_size(), k.size);
        EXPECT_EQ(kind->max_sample(), (1u << k.bits) - 1);
    }
    for (const std::uint64_t size : {0ull, 12889801ull, 18748799ull}) {
        EXPECT_FALSE(rawformat::identify_frame(size).has_value()) << size;
    }
}

TEST(UnpackRow, ReadsBothLayoutsAtFullDepth)
{
    const std::size_t width = 64;
    std::mt19937 random(11);
    for (const unsigned bits : {12u, 10u}) {
        std::uniform_int_distribution<int> value(0, (1 << bits) - 1);
        std::vector<std::uint16_t> expected(width);
        for (std::uint16_t& s : expected) {
            s = static_cast<std::uint16_t>(value(random));
        }
        // The row's size follows from `width` and `bits`, not from the geometry put in here: 64
        // samples are 96 bytes at 12 bits and 80 at 10.
        const rawformat::frame_kind kind{rawformat::known_geometries[0], bits};
        std::vector<sample> got(width);
        EXPECT_TRUE(rawformat::unpack_row(kind, layout_model::pack(expected, bits), width, got));
        EXPECT_EQ(got, expected) << bits << "-bit";
    }
}

TEST(UnpackRow, RefusesSpansTooShortForTheWidth)
{
    const std::size_t width = 64;
    // This is 2^62 where size_t has 64 bits. Multiplied by 12 it wraps to 0, so a check on the
    // wrapped byte length would find the row long enough; unpack_row must refuse it all the same.
    const std::size_t huge = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);
    for (const unsigned bits : {12u, 10u}) {
        const rawformat::frame_kind kind{rawformat::known_geometries[0], bits};
        const std::size_t row_bytes = width * bits / 8;
        const bytes row(row_bytes, 0xFF);
        // The row is all ones, so a sample written in spite of the refusal would be 4095 or 1023
        // and differ from 7.
        const std::vector<sample> untouched(width, 7);
        std::vector<sample> got = untouched;
        EXPECT_FALSE(rawformat::unpack_row(kind, std::span(row).first(row_bytes - 1), width, got)) << bits;
        EXPECT_FALSE(rawformat::unpack_row(kind, row, width, std::span(got).first(width - 1))) << bits;
        EXPECT_FALSE(rawformat::unpack_row(kind, row, huge, got)) << bits;
        EXPECT_EQ(got, untouched) << bits << "-bit";
    }
}

}  // namespace
