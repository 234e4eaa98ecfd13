// Every layout and depth against the bit-stream model and published bytes,
// conversions between every pair of formats, and the refusals.

#include "rawformat/layout_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "format_model.hpp"
#include "rawformat/packed_rows.hpp"

namespace {

using rawformat::layout;
using rawformat::pixel_format;
using rawformat::row_status;
using bytes = std::vector<std::uint8_t>;
using samples = std::vector<std::uint16_t>;

// The depths tried are the union over the layouts; layout_has_bits drops the pairs that do not
// exist, such as msb at 16 bits.
std::vector<pixel_format> every_format()
{
    std::vector<pixel_format> formats;
    for (const layout packing : rawformat::all_layouts) {
        for (const unsigned bits : {10u, 12u, 14u, 16u}) {
            if (rawformat::layout_has_bits(packing, bits)) {
                formats.push_back({packing, bits});
            }
        }
    }
    return formats;
}

std::string name_of(pixel_format format)
{
    return std::string(rawformat::layout_name(format.packing)) + std::to_string(format.bits);
}

// The generator is passed by reference so that successive calls carry on one sequence. Callers
// seed it with a constant, which makes a failing run repeatable. At 16 bits the upper bound is
// 65535, computed in unsigned so that the shift cannot overflow.
samples random_samples(std::size_t count, unsigned bits, std::mt19937& random)
{
    std::uniform_int_distribution<unsigned> value(0, (1u << bits) - 1);
    samples result(count);
    for (std::uint16_t& s : result) {
        s = static_cast<std::uint16_t>(value(random));
    }
    return result;
}

samples unpack(pixel_format format, const bytes& row, std::size_t width)
{
    samples result(width);
    // ASSERT_EQ needs a function returning void, so a bad status is only recorded here and the
    // caller still goes on to compare the result.
    EXPECT_EQ(rawformat::unpack_layout_row(format, row, width, result), row_status::done);
    return result;
}

// value() throws when the format has no row of this width, so callers must pass a width the format
// accepts.
bytes pack(pixel_format format, const samples& values)
{
    bytes row(rawformat::row_length(format, values.size()).value());
    EXPECT_EQ(rawformat::pack_layout_row(format, values, values.size(), row), row_status::done);
    return row;
}

// The model's row, its last byte filled out with zero bits for an msb row
// that ends inside one.
bytes padded_model(pixel_format format, const samples& values)
{
    // The other layouts are used here at widths of whole groups, which end on a byte boundary, so
    // the model's own pack needs no padding.
    if (format.packing != layout::msb) {
        return format_model::pack(format, values);
    }
    format_model::bit_stream stream;
    for (const std::uint16_t value : values) {
        format_model::push(stream, value, format.bits, format_model::first_bit::most_significant);
    }
    // Rounds the bit count up to a multiple of 8: three 10-bit samples make 30 bits, and two zero
    // bits bring them to 32. The padding must be appended before the stream is cut into bytes.
    stream.resize((stream.size() + 7) / 8 * 8, false);
    bytes row;
    format_model::cut(stream, 8, format_model::first_bit::most_significant, row);
    return row;
}

TEST(PixelFormat, NamesDepthsAndGroups)
{
    struct expected {
        const char* name;
        unsigned bits;
        std::size_t group_samples, group_bytes;
    };
    // A group is the fewest samples that end on a unit boundary. For msb16le that unit is a 16-bit
    // word, so 10-bit samples need 8 (80 bits, 5 words), where the byte-based layouts need 4 (40
    // bits, 5 bytes).
    for (const expected& e : {expected{"msb16le", 10, 8, 10}, expected{"msb16le", 12, 4, 6},
                              expected{"msb16le", 14, 8, 14}, expected{"msb", 10, 4, 5},
                              expected{"msb", 12, 2, 3}, expected{"msb", 14, 4, 7}, expected{"lsb", 10, 4, 5},
                              expected{"lsb", 12, 2, 3}, expected{"lsb", 14, 4, 7}, expected{"mipi", 10, 4, 5},
                              expected{"mipi", 12, 2, 3}, expected{"mipi", 14, 4, 7},
                              expected{"u16le", 10, 1, 2}, expected{"u16le", 16, 1, 2},
                              expected{"u16be", 12, 1, 2}, expected{"u16be", 16, 1, 2}}) {
        const auto format = rawformat::parse_pixel_format(e.name, e.bits);
        // This has to be an ASSERT, because the lines below dereference format.
        ASSERT_TRUE(format.has_value()) << e.name << e.bits;
        EXPECT_EQ(rawformat::layout_name(format->packing), e.name);
        const auto group = rawformat::group_of(*format).value();
        EXPECT_EQ(group.samples, e.group_samples) << e.name << e.bits;
        EXPECT_EQ(group.bytes, e.group_bytes) << e.name << e.bits;
        EXPECT_EQ(rawformat::max_sample(*format), (1u << e.bits) - 1);
    }
    // Four packed layouts at 10, 12 and 14 bits make 12 formats, and the two u16 layouts at four
    // depths make 8 more. Adding a layout or a depth changes this count.
    EXPECT_EQ(every_format().size(), 20u);
    // A known name with a depth its layout lacks is refused, and names must match exactly: neither
    // other case nor a prefix such as msb16 is accepted.
    for (const auto& [name, bits] : {std::pair{"msb", 16u}, {"mipi", 8u}, {"lsb", 11u}, {"u16le", 8u},
                                     {"MSB", 12u}, {"", 12u}, {"msb16", 12u}}) {
        EXPECT_FALSE(rawformat::parse_pixel_format(name, bits).has_value()) << name << bits;
    }
}

TEST(PixelFormat, RowLengthsRefuseWidthsNotWholeGroupsAndOverflow)
{
    constexpr pixel_format mipi10{layout::mipi, 10};
    // 4056 samples are 1014 groups of 4, at 5 bytes each.
    EXPECT_EQ(rawformat::row_length(mipi10, 4056), 5070u);
    EXPECT_EQ(rawformat::row_length({layout::msb16le, 12}, 4480), 6720u);
    EXPECT_EQ(rawformat::row_length({layout::msb, 12}, 2), 3u);
    EXPECT_EQ(rawformat::row_length({layout::u16be, 16}, 3), 6u);
    // Width 0 is a valid empty row with length 0, which is distinct from a refusal.
    EXPECT_EQ(rawformat::row_length(mipi10, 0), 0u);
    // 4054 leaves 2 samples over after 1013 groups of 4.
    EXPECT_FALSE(rawformat::row_length(mipi10, 4054).has_value());
    // Four 10-bit samples fill 5 whole bytes but not whole 16-bit words, so msb16le refuses a
    // width that msb accepts.
    EXPECT_FALSE(rawformat::row_length({layout::msb16le, 10}, 4).has_value());
    EXPECT_FALSE(rawformat::row_length({layout::msb, 16}, 4).has_value());
    // This is SIZE_MAX - 7, a multiple of 8 and so of each format's group. Only the byte count can
    // be at fault: at 14 bits it would be 14 / 8 of the width, and for u16 words twice the width.
    const std::size_t huge = SIZE_MAX - SIZE_MAX % 8;  // whole groups, too many bytes
    EXPECT_FALSE(rawformat::row_length({layout::msb16le, 14}, huge).has_value());
    EXPECT_FALSE(rawformat::row_length({layout::u16le, 16}, huge).has_value());
    // Adding 3 does not wrap, but makes a width that is not whole groups, so the overflow check is
    // also exercised where msb rounds up a partial group.
    EXPECT_FALSE(rawformat::row_length({layout::msb, 14}, huge + 3).has_value());
}

// An msb row ends on the byte after its last bit, ceil(width x bits / 8),
// as TIFF's rows do; the other packed layouts keep to whole groups.
TEST(PixelFormat, MsbRowsOfAnyWidthEndOnTheNextByte)
{
    struct expected {
        unsigned bits;
        std::size_t width, bytes;
    };
    // 999 samples of 10 bits are 9990 bits, or 1248.75 bytes, hence 1249. 1002 samples of 14 bits
    // are 1753.5 bytes, hence 1754.
    for (const expected& e : {expected{10, 1, 2}, expected{10, 3, 4}, expected{10, 1002, 1253},
                              expected{10, 999, 1249}, expected{12, 1, 2}, expected{12, 999, 1499},
                              expected{14, 1, 2}, expected{14, 2, 4}, expected{14, 3, 6}, expected{14, 999, 1749},
                              expected{14, 1002, 1754}}) {
        EXPECT_EQ(rawformat::row_length({layout::msb, e.bits}, e.width), e.bytes) << e.bits << " x " << e.width;
    }
    // 999 is odd, while the groups of these formats hold 2 or 4 samples, so none of them can end a
    // row there.
    for (const pixel_format format : {pixel_format{layout::lsb, 12}, pixel_format{layout::mipi, 10},
                                      pixel_format{layout::mipi, 14}, pixel_format{layout::msb16le, 12}}) {
        EXPECT_FALSE(rawformat::row_length(format, 999).has_value()) << name_of(format);
    }
}

// Written out by hand from the published byte tables: V4L2's SRGGB10P,
// SRGGB12P and SRGGB14P (mipi), GenICam's Mono10p and Mono12p (lsb), DNG's
// big-endian packing (msb), and the first camera frame's worked example.
TEST(LayoutRows, PublishedBytes)
{
    struct vector {
        pixel_format format;
        samples values;
        bytes row;
    };
    // In mipi the first four bytes hold the high eight bits of each sample and the fifth the low
    // two, first sample lowest: 1, 1, 3 and 2 give 0xB5. In lsb the first byte is the low eight
    // bits, 0xAD, and the remaining two bits of 0x2AD sit at the bottom of 0xC6.
    const samples ten{0x2AD, 0x0F1, 0x307, 0x1C2};
    // The layouts differ in where the split nibbles go. In mipi the last byte, 0x3C, holds both
    // low nibbles with the first sample's C at the bottom; in lsb the middle byte, 0x3A, joins the
    // first sample's high nibble to the second's low one; in msb the digits simply run on as AB C1
    // 23.
    const samples twelve{0xABC, 0x123};
    // For mipi the low six bits, 0x34, 0x3C, 0x2D and 0x01, are joined from the bottom up into
    // 0x06DF34 and stored low byte first as 34 DF 06.
    const samples fourteen{0x1234, 0x2ABC, 0x0FED, 0x3E01};
    // The msb16le row shows the word order: its bytes form the little-endian words 0x3412, 0x7856
    // and 0xBC9A, and their digits, regrouped in threes, read 341 278 56B C9A. In the shortened
    // msb rows, 0x2AD alone gives 0xAB and then its last two bits, 01, at the top of 0x40.
    for (const vector& v : {
             vector{{layout::mipi, 10}, ten, {0xAB, 0x3C, 0xC1, 0x70, 0xB5}},
             vector{{layout::mipi, 12}, twelve, {0xAB, 0x12, 0x3C}},
             vector{{layout::mipi, 14}, fourteen, {0x48, 0xAA, 0x3F, 0xF8, 0x34, 0xDF, 0x06}},
             vector{{layout::lsb, 10}, ten, {0xAD, 0xC6, 0x73, 0xB0, 0x70}},
             vector{{layout::lsb, 12}, twelve, {0xBC, 0x3A, 0x12}},
             vector{{layout::msb, 10}, ten, {0xAB, 0x4F, 0x1C, 0x1D, 0xC2}},
             vector{{layout::msb, 12}, twelve, {0xAB, 0xC1, 0x23}},
             vector{{layout::msb, 14}, fourteen, {0x48, 0xD2, 0xAB, 0xC3, 0xFB, 0x7E, 0x01}},
             // The same rows ended early: their last byte padded with zero bits.
             vector{{layout::msb, 10}, {0x2AD, 0x0F1, 0x307}, {0xAB, 0x4F, 0x1C, 0x1C}},
             vector{{layout::msb, 10}, {0x2AD}, {0xAB, 0x40}},
             vector{{layout::msb, 12}, {0xABC}, {0xAB, 0xC0}},
             vector{{layout::msb, 14}, {0x1234}, {0x48, 0xD0}},
             vector{{layout::msb, 14}, {0x1234, 0x2ABC, 0x0FED}, {0x48, 0xD2, 0xAB, 0xC3, 0xFB, 0x40}},
             vector{{layout::msb16le, 12}, {0x341, 0x278, 0x56B, 0xC9A}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
             vector{{layout::u16le, 10}, {0x3FF, 0x001}, {0xFF, 0x03, 0x01, 0x00}},
             vector{{layout::u16be, 16}, {0xABCD, 0x0102}, {0xAB, 0xCD, 0x01, 0x02}},
         }) {
        EXPECT_EQ(pack(v.format, v.values), v.row) << name_of(v.format);
        EXPECT_EQ(unpack(v.format, v.row, v.values.size()), v.values) << name_of(v.format);
        // The model is held to the same bytes because the random tests below take it as their
        // reference.
        EXPECT_EQ(padded_model(v.format, v.values), v.row) << "model " << name_of(v.format);
    }
}

// Widths from one group up past several vector steps, and the HQ camera's.
TEST(LayoutRows, EveryFormatMatchesTheModel)
{
    std::mt19937 random(4056);
    for (const pixel_format format : every_format()) {
        const std::size_t group = rawformat::group_of(format)->samples;
        // 4056 is a multiple of 8 and therefore whole groups in each format.
        std::vector<std::size_t> widths{4056};
        // Counts just below, at and just above powers of two leave different remainders after a
        // vector loop, including none at all.
        for (const std::size_t groups : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 33, 64, 65}) {
            widths.push_back(groups * group);
        }
        // Formats without ragged rows refuse widths such as 1 or 999, and value() in pack would
        // then throw.
        if (rawformat::has_ragged_rows(format)) {
            for (const std::size_t width : {1, 2, 3, 5, 6, 7, 13, 33, 67, 999, 1002, 4057}) {
                widths.push_back(width);
            }
        }
        for (const std::size_t width : widths) {
            // Each direction is compared with the model by itself, not by a round trip, so a
            // mistake shared by pack and unpack cannot cancel out.
            const samples values = random_samples(width, format.bits, random);
            const bytes expected = padded_model(format, values);
            SCOPED_TRACE(name_of(format) + " width " + std::to_string(width));
            EXPECT_EQ(pack(format, values), expected);
            EXPECT_EQ(unpack(format, expected, width), values);
        }
    }
}

TEST(ConvertLayoutRow, EveryPairOfFormats)
{
    std::mt19937 random(1012);
    // A multiple of 8 samples ends on a byte boundary at any of these depths, so the plain model
    // can be used without padding.
    const std::size_t width = 8 * 13;  // whole groups of every format
    for (const pixel_format from : every_format()) {
        for (const pixel_format to : every_format()) {
            const samples values = random_samples(width, from.bits, random);
            samples moved = values;
            for (std::uint16_t& s : moved) {
                // A change of depth keeps the high bits. Going from 12 to 10 bits drops the low
                // two without rounding, 0xABC to 0x2AF; going from 10 to 12 fills with zeros,
                // 0x2AD to 0xAB4. Equal depths shift by 0.
                s = static_cast<std::uint16_t>(to.bits < from.bits ? s >> (from.bits - to.bits)
                                                                   : s << (to.bits - from.bits));
            }
            const bytes input = format_model::pack(from, values);
            bytes output(rawformat::row_length(to, width).value());
            samples scratch(width);
            EXPECT_EQ(rawformat::convert_layout_row(from, input, to, output, width, scratch), row_status::done);
            EXPECT_EQ(output, format_model::pack(to, moved)) << name_of(from) << " to " << name_of(to);
        }
    }
}

// The formats whose rows may be 999 or 1002 samples: u16 words and msb, to
// and from each other, as a u16 frame becomes a DNG's rows.
TEST(ConvertLayoutRow, RowsOfAnyWidth)
{
    std::mt19937 random(999);
    std::vector<pixel_format> formats;
    for (const pixel_format format : every_format()) {
        // row_length returns an optional, so this keeps the formats that accept a width of 999,
        // without naming them.
        if (rawformat::row_length(format, 999)) {
            formats.push_back(format);
        }
    }
    // Without this check a fault that made row_length refuse too much would shrink the list, and
    // the loops below would pass while testing fewer pairs.
    ASSERT_EQ(formats.size(), 11u);  // u16le and u16be of 4 depths, msb of 3
    // Divided by 4, these widths leave 3, 2 and 1 samples over, which covers the partial groups an
    // msb row can end in.
    for (const std::size_t width : {std::size_t{999}, std::size_t{1002}, std::size_t{5}}) {
        for (const pixel_format from : formats) {
            for (const pixel_format to : formats) {
                const samples values = random_samples(width, from.bits, random);
                samples moved = values;
                for (std::uint16_t& s : moved) {
                    s = static_cast<std::uint16_t>(to.bits < from.bits ? s >> (from.bits - to.bits)
                                                                       : s << (to.bits - from.bits));
                }
                // One byte more than the row needs, set to a value that shows whether it was
                // overwritten.
                bytes output(rawformat::row_length(to, width).value() + 1, 0xA5);
                samples scratch(width);
                // The span passed stops before the extra byte, so the converter sees an output of
                // exactly the row's length.
                EXPECT_EQ(rawformat::convert_layout_row(from, padded_model(from, values), to,
                                                        std::span(output).first(output.size() - 1), width, scratch),
                          row_status::done);
                EXPECT_EQ(output.back(), 0xA5);
                // The extra byte is removed only after it has been checked, leaving the row alone
                // for the comparison.
                output.pop_back();
                EXPECT_EQ(output, padded_model(to, moved)) << name_of(from) << " to " << name_of(to) << ", " << width;
            }
        }
    }
}

// RAW12 to RAW10 and to DNG's 12-bit rows have one-pass paths of their own,
// vector steps and a portable tail: every width's tail, against the model.
TEST(ConvertLayoutRow, Raw12OnePassPathsAtEveryWidth)
{
    std::mt19937 random(1210);
    const pixel_format from{layout::mipi, 12};
    std::vector<std::size_t> widths;
    // The 10-bit output has groups of 4 samples, so these are the widths it accepts, from a single
    // group up to 160.
    for (std::size_t width = 4; width <= 160; width += 4) {
        widths.push_back(width);
    }
    widths.push_back(4056);
    for (const pixel_format to : {pixel_format{layout::mipi, 10}, pixel_format{layout::msb, 12}}) {
        for (const std::size_t width : widths) {
            const samples values = random_samples(width, 12, random);
            samples kept = values;
            for (std::uint16_t& s : kept) {
                // Shifts by 2 for the 10-bit output and by 0 for the 12-bit one, whose samples
                // keep their value and only change their packing.
                s = static_cast<std::uint16_t>(s >> (12 - to.bits));
            }
            const bytes input = format_model::pack(from, values);
            // A guard byte past the row must stay as it is.
            bytes output(rawformat::row_length(to, width).value() + 1, 0xA5);
            samples scratch(width);
            // Here the output span includes the extra byte, so it is longer than the row. The
            // converter must take the row's end from width, not from the size of the span.
            EXPECT_EQ(rawformat::convert_layout_row(from, input, to, output, width, scratch), row_status::done);
            EXPECT_EQ(output.back(), 0xA5) << name_of(to) << ", " << width;
            output.pop_back();
            EXPECT_EQ(output, format_model::pack(to, kept)) << name_of(to) << ", " << width;
        }
    }
}

// The general conversion must give the same bytes as convert_row when going from 12 to 10 bits in
// msb16le. Both widths are multiples of 8, as the 10-bit groups require.
TEST(ConvertLayoutRow, KnownFramesMatchConvertRow)
{
    std::mt19937 random(3720);
    for (const std::size_t width : {std::size_t{3720}, std::size_t{4480}}) {
        bytes input(rawformat::packed12_length(width));
        // Random bytes will do as a row, since any 12-bit pattern is a valid sample.
        std::generate(input.begin(), input.end(), [&] { return static_cast<std::uint8_t>(random()); });
        samples scratch(width);
        bytes expected(rawformat::packed10_length(width));
        // If convert_row refused, expected would not hold a reference row and the comparison below
        // would mean nothing.
        ASSERT_TRUE(rawformat::convert_row(input, width, scratch, expected));
        bytes output(expected.size());
        EXPECT_EQ(rawformat::convert_layout_row({layout::msb16le, 12}, input, {layout::msb16le, 10}, output, width,
                                                scratch),
                  row_status::done);
        EXPECT_EQ(output, expected) << width;
    }
}

// Every refusal leaves the output as it was.
TEST(LayoutRows, RefusalsTouchNothing)
{
    constexpr pixel_format mipi12{layout::mipi, 12};
    constexpr pixel_format msb14{layout::msb, 14};
    constexpr std::uint8_t guard = 0xA5;
    struct refusal {
        const char* what;
        pixel_format format;
        std::size_t width, row_bytes, sample_count;
        row_status status;
    };
    // Each case goes wrong in one respect. Seven msb samples of 14 bits are 98 bits and need 13
    // bytes, one more than given. SIZE_MAX - 3 is a multiple of 4, so it is whole groups and is
    // refused for its byte count, with the same status as a width that does not fit.
    for (const refusal& r : {
             refusal{"short row", mipi12, 8, 11, 8, row_status::span_too_short},
             refusal{"short samples", mipi12, 8, 12, 7, row_status::span_too_short},
             refusal{"width not whole groups", mipi12, 7, 12, 8, row_status::width_not_whole_groups},
             refusal{"short row ending in part of a group", msb14, 7, 12, 8, row_status::span_too_short},
             refusal{"no such depth", {layout::mipi, 16}, 8, 16, 8, row_status::width_not_whole_groups},
             refusal{"no such layout", {static_cast<layout>(6), 12}, 8, 16, 8, row_status::width_not_whole_groups},
             refusal{"overflowing width", msb14, SIZE_MAX - 3, 14, 8, row_status::width_not_whole_groups},
         }) {
        // Both buffers serve twice, as the input of one direction and the output of the other, so
        // both calls must return the same status. The samples are 1, which is in range, so
        // sample_too_large cannot come into play.
        bytes row(r.row_bytes, guard);
        samples values(r.sample_count, 1);
        EXPECT_EQ(rawformat::unpack_layout_row(r.format, row, r.width, values), r.status) << r.what;
        EXPECT_EQ(values, samples(r.sample_count, 1)) << r.what;
        EXPECT_EQ(rawformat::pack_layout_row(r.format, values, r.width, row), r.status) << r.what;
        EXPECT_EQ(row, bytes(r.row_bytes, guard)) << r.what;
    }

    // The bad sample stands first, in the middle or last. 0x4000 is one above the 14-bit maximum,
    // which the other samples hold and which must be accepted. With the bad one last, a packer
    // that wrote as it checked would already have changed the row.
    for (const std::size_t bad : {std::size_t{0}, std::size_t{5}, std::size_t{7}}) {
        samples values(8, 0x3FFF);
        values[bad] = 0x4000;
        bytes row(14, guard);
        EXPECT_EQ(rawformat::pack_layout_row(msb14, values, 8, row), row_status::sample_too_large) << bad;
        EXPECT_EQ(row, bytes(14, guard)) << bad;
    }

    // A 10-bit word with a stray high bit (0x0400), which no shift up to 16
    // or 12 bits may hide.
    const bytes words{0x01, 0x00, 0x00, 0x04};
    // The second word is 0x0400. Shifted by 6 for 16 bits it becomes 0x10000, which a 16-bit
    // sample would cut to 0; shifted by 2 it becomes 0x1000, past 12 bits. The range check
    // therefore has to use the source depth, before the shift.
    for (const pixel_format to : {pixel_format{layout::u16be, 16}, pixel_format{layout::msb, 12}}) {
        const std::size_t length = rawformat::row_length(to, 2).value();
        bytes output(length, guard);
        samples scratch(2);
        EXPECT_EQ(rawformat::convert_layout_row({layout::u16le, 10}, words, to, output, 2, scratch),
                  row_status::sample_too_large);
        EXPECT_EQ(output, bytes(length, guard));
    }
    bytes output(3, guard);
    samples scratch(2);
    // Two samples are a whole mipi group at 12 bits but only half of an lsb group at 14, so the
    // refusal comes from the output format.
    EXPECT_EQ(rawformat::convert_layout_row(mipi12, bytes(3), {layout::lsb, 14}, output, 2, scratch),
              row_status::width_not_whole_groups);
    // Two msb 14-bit samples take 4 bytes, their last padded.
    EXPECT_EQ(rawformat::convert_layout_row(mipi12, bytes(3), msb14, output, 2, scratch),
              row_status::span_too_short);
    // The output has the 3 bytes it needs; it is the input that is a byte short. All three calls
    // share one output buffer, so the check below covers them together.
    EXPECT_EQ(rawformat::convert_layout_row(mipi12, bytes(2), {layout::msb, 12}, output, 2, scratch),
              row_status::span_too_short);
    EXPECT_EQ(output, bytes(3, guard));
}

}  // namespace
