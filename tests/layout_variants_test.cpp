// Every faster layout variant must give its reference's samples or bytes at
// every tail length and alignment, touch nothing outside its row, and refuse
// what the reference refuses.

#include "rawformat/layout_variants.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace rawformat {

// Readable names in test output, where GoogleTest would print the bytes.
void PrintTo(const unpack_variant& variant, std::ostream* out)
{
    *out << layout_name(variant.format.packing) << variant.format.bits << ' ' << variant.name;
}

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stay in the
// namespace of pack_variant.
void PrintTo(const pack_variant& variant, std::ostream* out)
{
    *out << layout_name(variant.format.packing) << variant.format.bits << ' ' << variant.name;
}

}  // namespace rawformat

namespace {

using rawformat::row_status;
using bytes = std::vector<std::uint8_t>;
using samples = std::vector<std::uint16_t>;

// Counts elements, not bytes: 48 samples, or 96 bytes, around unpacked output, and 48 bytes around
// packed rows.
constexpr std::size_t guard_size = 48;
constexpr std::uint8_t guard_byte = 0xA5;
// Lies above the 14-bit maximum of 0x3FFF, so at 14 bits or fewer no valid sample can be mistaken
// for an untouched guard.
constexpr std::uint16_t guard_sample = 0xA5A5;

// Builds the suffix of the test's name. GoogleTest allows only letters, digits and underscores
// there and wants each name once, so a variant's name must keep to those characters and differ
// from others of the same format.
template <typename Variant>
std::string variant_name(const ::testing::TestParamInfo<Variant>& info)
{
    return std::string(rawformat::layout_name(info.param.format.packing)) + std::to_string(info.param.format.bits) +
           "_" + info.param.name;
}

// Every whole-group width up to past several vector steps of any variant,
// the HQ camera's, and rows that start at every alignment.
template <typename Check>
void for_every_width_and_offset(rawformat::pixel_format format, Check check)
{
    // Used as the step, the group makes each width valid for the format. Width 0 is included, and
    // must be accepted like the rest.
    const std::size_t group = rawformat::group_of(format)->samples;
    std::vector<std::size_t> widths;
    for (std::size_t width = 0; width <= 160; width += group) {
        widths.push_back(width);
    }
    widths.push_back(4056);
    for (const std::size_t width : widths) {
        // Counted in the elements of the buffer that the check shifts: bytes for a packed row,
        // samples for an unpacked one.
        for (const std::size_t offset : {0, 1, 3, 8}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", offset " + std::to_string(offset));
            // A fatal assertion inside check returns from that call alone, so the remaining widths
            // and offsets still run.
            check(width, offset);
        }
    }
}

// Runs each test below once for each unpack variant in the library's list.
class EveryUnpacker : public ::testing::TestWithParam<rawformat::unpack_variant> {
protected:
    // Skipping in SetUp keeps the test's body from running, so a variant does not meet a CPU
    // without its instructions, and the report still shows that it was left out.
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " does not run on this CPU";
        }
    }
};

TEST_P(EveryUnpacker, MatchesReferenceAndStaysInsideTheRow)
{
    const rawformat::unpack_variant variant = GetParam();
    std::mt19937 random(10);
    for_every_width_and_offset(variant.format, [&](std::size_t width, std::size_t offset) {
        const std::size_t length = rawformat::row_length(variant.format, width).value();
        bytes input(offset + length);
        for (std::uint8_t& b : input) {
            b = static_cast<std::uint8_t>(random());
        }
        // An exact-size copy of the row, so that AddressSanitizer sees any read past it.
        const bytes row(input.begin() + static_cast<std::ptrdiff_t>(offset), input.end());
        samples expected(width);
        // Fatal, because a refusal by the reference would leave nothing to compare the variant
        // with at this width.
        ASSERT_EQ(rawformat::reference_unpack_row(variant.format, row, width, expected), row_status::done);

        // The offset widens the front guard and so moves the start of the output: at offset 3 the
        // row begins at sample 51, and samples 0 to 50 must stay as they were.
        samples output(guard_size + offset + width + guard_size, guard_sample);
        const auto start = output.begin() + static_cast<std::ptrdiff_t>(guard_size + offset);
        EXPECT_EQ(variant.unpack(row, width, std::span(output).subspan(guard_size + offset, width)),
                  row_status::done);
        EXPECT_EQ(samples(start, start + static_cast<std::ptrdiff_t>(width)), expected);
        EXPECT_EQ(samples(output.begin(), start), samples(guard_size + offset, guard_sample));
        EXPECT_EQ(samples(start + static_cast<std::ptrdiff_t>(width), output.end()), samples(guard_size, guard_sample));
    });
}

TEST_P(EveryUnpacker, RefusesWhatTheReferenceRefuses)
{
    const rawformat::unpack_variant variant = GetParam();
    // Eight groups, so that a variant could already have written some of them before it finds that
    // the last is short.
    const std::size_t width = 8 * rawformat::group_of(variant.format)->samples;
    const std::size_t length = rawformat::row_length(variant.format, width).value();
    samples output(width, guard_sample);
    EXPECT_EQ(variant.unpack(bytes(length - 1), width, output), row_status::span_too_short);
    EXPECT_EQ(variant.unpack(bytes(length), width, std::span(output).first(width - 1)), row_status::span_too_short);
    // In a format with one sample per group any width is whole, so this refusal cannot arise.
    if (rawformat::group_of(variant.format)->samples > 1) {
        // At width + 1 the spans are too short as well, so the expected status also fixes the
        // order: the width is judged before the sizes.
        EXPECT_EQ(variant.unpack(bytes(length), width + 1, output), row_status::width_not_whole_groups);
    }
    // Checked once at the end, which covers all the refusals above since they share the buffer.
    EXPECT_EQ(output, samples(width, guard_sample));
}

// The list is fetched twice, for its begin and for its end, so both calls must refer to the same
// storage.
INSTANTIATE_TEST_SUITE_P(LayoutVariants, EveryUnpacker,
                         ::testing::ValuesIn(rawformat::unpack_variants().begin(), rawformat::unpack_variants().end()),
                         variant_name<rawformat::unpack_variant>);

class EveryPacker : public ::testing::TestWithParam<rawformat::pack_variant> {
protected:
    // The same guard as in EveryUnpacker, needed here because the packers have a runs_here() of
    // their own.
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " does not run on this CPU";
        }
    }
};

TEST_P(EveryPacker, MatchesReferenceAndStaysInsideTheRow)
{
    const rawformat::pack_variant variant = GetParam();
    std::mt19937 random(14);
    // Both bounds are included, so the largest sample can occur, and none that the reference would
    // refuse as too large.
    std::uniform_int_distribution<unsigned> value(0, rawformat::max_sample(variant.format));
    for_every_width_and_offset(variant.format, [&](std::size_t width, std::size_t offset) {
        const std::size_t length = rawformat::row_length(variant.format, width).value();
        samples input(offset + width);
        for (std::uint16_t& s : input) {
            s = static_cast<std::uint16_t>(value(random));
        }
        const samples values(input.begin() + static_cast<std::ptrdiff_t>(offset), input.end());
        bytes expected(length);
        ASSERT_EQ(rawformat::reference_pack_row(variant.format, values, width, expected), row_status::done);

        // Row and guards start with the same fill; the row is compared with the reference and the
        // two guards with the fill, each by itself, so a failure shows on which side the stray
        // write was.
        bytes output(guard_size + offset + length + guard_size, guard_byte);
        const auto start = output.begin() + static_cast<std::ptrdiff_t>(guard_size + offset);
        EXPECT_EQ(variant.pack(values, width, std::span(output).subspan(guard_size + offset, length)),
                  row_status::done);
        EXPECT_EQ(bytes(start, start + static_cast<std::ptrdiff_t>(length)), expected);
        EXPECT_EQ(bytes(output.begin(), start), bytes(guard_size + offset, guard_byte));
        EXPECT_EQ(bytes(start + static_cast<std::ptrdiff_t>(length), output.end()), bytes(guard_size, guard_byte));
    });
}

TEST_P(EveryPacker, RefusesWhatTheReferenceRefuses)
{
    const rawformat::pack_variant variant = GetParam();
    const std::size_t width = 8 * rawformat::group_of(variant.format)->samples;
    const std::size_t length = rawformat::row_length(variant.format, width).value();
    bytes output(length, guard_byte);
    // Each sample is the largest the format holds, so the increment below makes the smallest value
    // that must be refused.
    samples values(width, rawformat::max_sample(variant.format));
    EXPECT_EQ(variant.pack(values, width, std::span(output).first(length - 1)), row_status::span_too_short);
    EXPECT_EQ(variant.pack(std::span(values).first(width - 1), width, output), row_status::span_too_short);
    if (rawformat::group_of(variant.format)->samples > 1) {
        EXPECT_EQ(variant.pack(values, width + 1, output), row_status::width_not_whole_groups);
    }
    // At 16 bits each value of the type is a valid sample, and adding one to 0xFFFF would wrap to
    // 0, so there is nothing to refuse.
    if (variant.format.bits < 16) {
        // At 12 bits this turns 0xFFF into 0x1000. It is the last sample, so a variant that packs
        // while it checks would have written earlier groups by then, and the comparison at the end
        // would show it.
        values[width - 1] = static_cast<std::uint16_t>(values[width - 1] + 1);
        EXPECT_EQ(variant.pack(values, width, output), row_status::sample_too_large);
    }
    EXPECT_EQ(output, bytes(length, guard_byte));
}

INSTANTIATE_TEST_SUITE_P(LayoutVariants, EveryPacker,
                         ::testing::ValuesIn(rawformat::pack_variants().begin(), rawformat::pack_variants().end()),
                         variant_name<rawformat::pack_variant>);

}  // namespace
