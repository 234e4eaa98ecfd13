// Every faster layout variant must give its reference's samples or bytes at
// every tail length and alignment, touch nothing outside its row, and refuse
// what the reference refuses; and every dispatcher must choose the variant
// that RAWFORMAT_VARIANTS and the CPU allow.

#include "rawformat/layout_variants.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "rawformat/chosen_variants.hpp"
#include "rawformat/cpu_dispatch.hpp"
#include "rawformat/one_pass_variants.hpp"
#include "rawformat/row_converters.hpp"
#include "rawformat/unit_swap.hpp"

namespace rawformat {

// Readable names in test output, where GoogleTest would print the bytes.
void PrintTo(const unpack_variant& variant, std::ostream* out)
{
    *out << layout_name(variant.format.packing) << variant.format.bits << ' ' << variant.name;
}

void PrintTo(const pack_variant& variant, std::ostream* out)
{
    *out << layout_name(variant.format.packing) << variant.format.bits << ' ' << variant.name;
}

void PrintTo(const one_pass_variant& variant, std::ostream* out)
{
    *out << layout_name(variant.from.packing) << variant.from.bits << " to " << layout_name(variant.to.packing)
         << variant.to.bits << ' ' << variant.name;
}

}  // namespace rawformat

namespace {

using rawformat::row_status;
using bytes = std::vector<std::uint8_t>;
using samples = std::vector<std::uint16_t>;

// Counted in elements, so it is 48 bytes around packed output but 96 bytes around unpacked
// samples. Output buffers hold guard, offset, row, guard: a kernel that writes a little too far
// lands in a guard, where a comparison sees it, instead of outside the allocation.
constexpr std::size_t guard_size = 48;
constexpr std::uint8_t guard_byte = 0xA5;
// This is 42405, above the largest 14-bit sample (16383), so no sample of 14 bits or fewer can be
// mistaken for an untouched guard.
constexpr std::uint16_t guard_sample = 0xA5A5;

// GoogleTest takes only letters, digits and underscores in these names and needs them to differ
// within a suite, so two variants of one format must not share a name.
template <typename Variant>
std::string variant_name(const ::testing::TestParamInfo<Variant>& info)
{
    return std::string(rawformat::layout_name(info.param.format.packing)) + std::to_string(info.param.format.bits) +
           "_" + info.param.name;
}

std::size_t group_samples(rawformat::pixel_format format) { return rawformat::group_of(format)->samples; }

// Every width of steps of `step` samples up to past several vector steps of
// any variant, the HQ camera's and `more`, and rows that start at every
// alignment.
template <typename Check>
void for_every_width_and_offset(std::size_t step, std::vector<std::size_t> more, Check check)
{
    // `step` must be above zero, or the loop never ends. Width 0 is included, so a kernel must
    // also accept an empty row. A step of 4 gives 0, 4, ... 160 and 4056: 42 widths at four
    // offsets, so 168 calls of `check`.
    std::vector<std::size_t> widths;
    for (std::size_t width = 0; width <= 160; width += step) {
        widths.push_back(width);
    }
    // Added whatever the step is, so for formats of whole groups the step must divide it. 4056 is
    // 8 x 507 and also a multiple of 3, but a step of 16 would leave half a group over.
    widths.push_back(4056);
    widths.insert(widths.end(), more.begin(), more.end());
    for (const std::size_t width : widths) {
        // Offsets count elements: they shift a row of bytes by 0, 1, 3 or 8 bytes, and a row of
        // samples by 0, 2, 6 or 16.
        for (const std::size_t offset : {0, 1, 3, 8}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", offset " + std::to_string(offset));
            check(width, offset);
        }
    }
}

// Every width the format has: whole groups, or any for msb, whose last
// group may be partial.
template <typename Check>
void for_every_width_and_offset(rawformat::pixel_format format, Check check)
{
    if (rawformat::has_ragged_rows(format)) {
        // The step of 1 covers each remainder in short rows; the extra widths end long rows in
        // partial groups too. Modulo 8 they leave 7, 2, 1 and 3 samples.
        for_every_width_and_offset(1, {999, 1002, 4057, 4059}, check);
    } else {
        for_every_width_and_offset(group_samples(format), {}, check);
    }
}

class EveryUnpacker : public ::testing::TestWithParam<rawformat::unpack_variant> {
protected:
    // A skip in SetUp keeps the test body from running, so a kernel is not called where
    // runs_here() says no.
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " may not run in this process";
        }
    }
};

TEST_P(EveryUnpacker, MatchesReferenceAndStaysInsideTheRow)
{
    const rawformat::unpack_variant variant = GetParam();
    // The fixed seed repeats the same rows in each run. The lambda takes the generator by
    // reference, so each width and offset gets fresh bytes.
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
        ASSERT_EQ(rawformat::reference_unpack_row(variant.format, row, width, expected), row_status::done);

        // With width 4 and offset 3 this is 48 + 3 + 4 + 48 = 103 samples. The row is at 51 to 54,
        // and the samples skipped for the offset are checked as part of the front guard.
        samples output(guard_size + offset + width + guard_size, guard_sample);
        const auto start = output.begin() + static_cast<std::ptrdiff_t>(guard_size + offset);
        EXPECT_EQ(variant.unpack(row, width, std::span(output).subspan(guard_size + offset, width)),
                  row_status::done);
        // These three ranges meet without gaps and cover the whole buffer, so a stray write on
        // either side of the row shows as well as a wrong sample.
        EXPECT_EQ(samples(start, start + static_cast<std::ptrdiff_t>(width)), expected);
        EXPECT_EQ(samples(output.begin(), start), samples(guard_size + offset, guard_sample));
        EXPECT_EQ(samples(start + static_cast<std::ptrdiff_t>(width), output.end()), samples(guard_size, guard_sample));
    });
}

TEST_P(EveryUnpacker, RefusesWhatTheReferenceRefuses)
{
    const rawformat::unpack_variant variant = GetParam();
    const std::size_t width = 8 * rawformat::group_of(variant.format)->samples;
    const std::size_t length = rawformat::row_length(variant.format, width).value();
    samples output(width, guard_sample);
    EXPECT_EQ(variant.unpack(bytes(length - 1), width, output), row_status::span_too_short);
    EXPECT_EQ(variant.unpack(bytes(length), width, std::span(output).first(width - 1)), row_status::span_too_short);
    if (rawformat::has_ragged_rows(variant.format)) {
        // One sample more needs a byte more.
        samples wider(width + 1, guard_sample);
        EXPECT_EQ(variant.unpack(bytes(length), width + 1, wider), row_status::span_too_short);
        EXPECT_EQ(wider, samples(width + 1, guard_sample));
    } else if (rawformat::group_of(variant.format)->samples > 1) {
        // The output has room for `width` samples only, yet the width is what must be reported, so
        // the group check has to come before the span checks. A one-sample group skips this, as no
        // width can split it.
        EXPECT_EQ(variant.unpack(bytes(length), width + 1, output), row_status::width_not_whole_groups);
    }
    // Checked once after the calls: a refusal must leave the output as it was, so a variant has to
    // check its arguments before it writes.
    EXPECT_EQ(output, samples(width, guard_sample));
}

// The table is asked for twice, for begin and for end, so both calls must refer to the same
// storage. A variant added to the table is tested with no change here.
INSTANTIATE_TEST_SUITE_P(LayoutVariants, EveryUnpacker,
                         ::testing::ValuesIn(rawformat::unpack_variants().begin(), rawformat::unpack_variants().end()),
                         variant_name<rawformat::unpack_variant>);

class EveryPacker : public ::testing::TestWithParam<rawformat::pack_variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " may not run in this process";
        }
    }
};

TEST_P(EveryPacker, MatchesReferenceAndStaysInsideTheRow)
{
    const rawformat::pack_variant variant = GetParam();
    std::mt19937 random(14);
    // Stays within the format's depth, 0 to 4095 at 12 bits, since a larger sample would have the
    // whole row refused.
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
    // The largest legal value throughout, so the first refusals below come from the lengths or the
    // width and not from a sample.
    samples values(width, rawformat::max_sample(variant.format));
    EXPECT_EQ(variant.pack(values, width, std::span(output).first(length - 1)), row_status::span_too_short);
    EXPECT_EQ(variant.pack(std::span(values).first(width - 1), width, output), row_status::span_too_short);
    if (rawformat::has_ragged_rows(variant.format)) {
        const samples wider(width + 1, 0);
        EXPECT_EQ(variant.pack(wider, width + 1, output), row_status::span_too_short);
    } else if (rawformat::group_of(variant.format)->samples > 1) {
        EXPECT_EQ(variant.pack(values, width + 1, output), row_status::width_not_whole_groups);
    }
    // A 16-bit format has no sample that is too large: 65535 + 1 would wrap to 0 in a uint16_t.
    if (variant.format.bits < 16) {
        // Spoils the last sample alone, 4095 to 4096 at 12 bits. The output must still be
        // untouched, so a variant may store nothing before it has checked the whole row.
        values[width - 1] = static_cast<std::uint16_t>(values[width - 1] + 1);
        EXPECT_EQ(variant.pack(values, width, output), row_status::sample_too_large);
    }
    EXPECT_EQ(output, bytes(length, guard_byte));
}

INSTANTIATE_TEST_SUITE_P(LayoutVariants, EveryPacker,
                         ::testing::ValuesIn(rawformat::pack_variants().begin(), rawformat::pack_variants().end()),
                         variant_name<rawformat::pack_variant>);

// The model of a one-pass conversion: the references' unpacking, the shift
// between the depths, and the references' packing.
bytes converted_by_references(rawformat::pixel_format from, const bytes& row, rawformat::pixel_format to,
                              std::size_t width)
{
    samples values(width);
    EXPECT_EQ(rawformat::reference_unpack_row(from, row, width, values), row_status::done);
    for (std::uint16_t& value : values) {
        // Going down drops the low bits (12 to 10 bits: 4095 >> 2 = 1023) and going up fills with
        // zeros (1023 << 2 = 4092), so the result fits the target depth. Equal depths shift by 0
        // and keep the value.
        value = static_cast<std::uint16_t>(from.bits > to.bits ? value >> (from.bits - to.bits)
                                                               : value << (to.bits - from.bits));
    }
    bytes output(rawformat::row_length(to, width).value());
    EXPECT_EQ(rawformat::reference_pack_row(to, values, width, output), row_status::done);
    return output;
}

class EveryOnePass : public ::testing::TestWithParam<rawformat::one_pass_variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " may not run in this process";
        }
    }

    // The smallest width that is whole groups in both formats: groups of 4 and 2 samples give 4,
    // groups of 2 and 3 would give 6.
    std::size_t group() const { return std::lcm(group_samples(GetParam().from), group_samples(GetParam().to)); }
};

TEST_P(EveryOnePass, MatchesTheReferencesAndStaysInsideTheRow)
{
    const rawformat::one_pass_variant variant = GetParam();
    std::mt19937 random(12);
    // The common step gives even formats with ragged rows whole groups here, because these kernels
    // refuse a partial one. It must divide 4056 as well.
    for_every_width_and_offset(group(), {}, [&](std::size_t width, std::size_t offset) {
        const std::size_t in_length = rawformat::row_length(variant.from, width).value();
        const std::size_t out_length = rawformat::row_length(variant.to, width).value();
        bytes input(offset + in_length);
        for (std::uint8_t& b : input) {
            b = static_cast<std::uint8_t>(random());
        }
        const bytes row(input.begin() + static_cast<std::ptrdiff_t>(offset), input.end());
        samples scratch(width);

        bytes output(guard_size + offset + out_length + guard_size, guard_byte);
        const auto start = output.begin() + static_cast<std::ptrdiff_t>(guard_size + offset);
        EXPECT_EQ(variant.convert(row, std::span(output).subspan(guard_size + offset, out_length), width, scratch),
                  row_status::done);
        EXPECT_EQ(bytes(start, start + static_cast<std::ptrdiff_t>(out_length)),
                  converted_by_references(variant.from, row, variant.to, width));
        EXPECT_EQ(bytes(output.begin(), start), bytes(guard_size + offset, guard_byte));
        EXPECT_EQ(bytes(start + static_cast<std::ptrdiff_t>(out_length), output.end()), bytes(guard_size, guard_byte));
    });
}

// convert_layout_row's refusals, though the kernel needs no samples.
TEST_P(EveryOnePass, RefusesWhatConvertLayoutRowRefuses)
{
    const rawformat::one_pass_variant variant = GetParam();
    const std::size_t width = 8 * group();
    const bytes input(rawformat::row_length(variant.from, width).value(), 0xFF);
    const std::size_t out_length = rawformat::row_length(variant.to, width).value();
    bytes output(out_length, guard_byte);
    samples scratch(width);
    EXPECT_EQ(variant.convert(std::span(input).first(input.size() - 1), output, width, scratch),
              row_status::span_too_short);
    EXPECT_EQ(variant.convert(input, std::span(output).first(out_length - 1), width, scratch),
              row_status::span_too_short);
    EXPECT_EQ(variant.convert(input, output, width, std::span(scratch).first(width - 1)), row_status::span_too_short);
    // One sample less splits a group as long as group() is above 1. The buffers are large enough
    // for the shorter row, so the width is the one reason to refuse.
    EXPECT_EQ(variant.convert(input, output, width - 1, scratch), row_status::width_not_whole_groups);
    EXPECT_EQ(output, bytes(out_length, guard_byte));
}

INSTANTIATE_TEST_SUITE_P(LayoutVariants, EveryOnePass,
                         ::testing::ValuesIn(rawformat::one_pass_variants().begin(),
                                             rawformat::one_pass_variants().end()),
                         [](const auto& info) {
                             // These variants have `from` and `to` instead of `format`, so
                             // variant_name does not fit. Both formats go into the name to keep it
                             // unique.
                             const rawformat::one_pass_variant& variant = info.param;
                             return std::string(rawformat::layout_name(variant.from.packing)) +
                                    std::to_string(variant.from.bits) + "_to_" +
                                    std::string(rawformat::layout_name(variant.to.packing)) +
                                    std::to_string(variant.to.bits) + "_" + variant.name;
                         });

// What each dispatcher must choose, from the variants' names in the
// performance guide: with RAWFORMAT_VARIANTS=portable, and otherwise on an
// x86-64 CPU with SSSE3 and AVX2 or on any AArch64 one.
struct expected_choice {
    const char* dispatcher;
    // A plain function pointer, to which the captureless lambdas in the table convert. The
    // dispatcher is thus asked while the test runs, not when the table is initialised.
    const char* (*chosen)();
    const char* portable;
    const char* x86_64;
    const char* aarch64;
};

using rawformat::layout;

// A dispatcher that comes to prefer another variant needs its row changed here. "pack mipi10"
// expects "words" in each column, so a vector kernel must not be chosen there.
const expected_choice expected_choices[]{
    {"convert_row", [] { return rawformat::best_row_converter().name; }, "words", "avx2", "words"},
    {"swap_units", [] { return rawformat::best_unit_swap().name; }, "reference", "ssse3", "reference"},
    {"unpack mipi10", [] { return rawformat::chosen_unpack_variant({layout::mipi, 10}); }, "words", "avx2", "neon"},
    {"unpack msb16le12", [] { return rawformat::chosen_unpack_variant({layout::msb16le, 12}); }, "groups", "avx2",
     "neon"},
    {"unpack mipi14", [] { return rawformat::chosen_unpack_variant({layout::mipi, 14}); }, "reference", "avx2",
     "neon"},
    {"unpack msb16le14", [] { return rawformat::chosen_unpack_variant({layout::msb16le, 14}); }, "reference",
     "avx2", "neon"},
    {"pack msb12", [] { return rawformat::chosen_pack_variant({layout::msb, 12}); }, "words", "avx2", "neon"},
    {"pack mipi10", [] { return rawformat::chosen_pack_variant({layout::mipi, 10}); }, "words", "words", "words"},
    {"pack mipi14", [] { return rawformat::chosen_pack_variant({layout::mipi, 14}); }, "words", "avx2", "neon"},
    {"pack msb16le14", [] { return rawformat::chosen_pack_variant({layout::msb16le, 14}); }, "reference", "avx2",
     "neon"},
    {"mipi12 to mipi10",
     [] { return rawformat::chosen_one_pass_variant({layout::mipi, 12}, {layout::mipi, 10}); }, "words", "avx2",
     "neon"},
    {"mipi12 to msb12", [] { return rawformat::chosen_one_pass_variant({layout::mipi, 12}, {layout::msb, 12}); },
     "words", "avx2", "neon"},
};

// Looks in the unpackers' table alone and lets it speak for the other kinds. A variant listed
// there counts even if this CPU cannot run it.
bool vector_variants_built(std::string_view name)
{
    for (const rawformat::unpack_variant& variant : rawformat::unpack_variants()) {
        if (variant.name == name) {
            return true;
        }
    }
    return false;
}

// Run as it is by CTest, and in a child below with the variable set.
TEST(VariantChoice, FollowsRawformatVariants)
{
    using rawformat::cpu_feature;
    const char* setting = std::getenv("RAWFORMAT_VARIANTS");
    if (setting != nullptr && std::string_view(setting) == "portable") {
        for (const cpu_feature feature : {cpu_feature::ssse3, cpu_feature::avx2, cpu_feature::neon}) {
            EXPECT_FALSE(rawformat::usable(feature)) << static_cast<int>(feature);
        }
        for (const expected_choice& choice : expected_choices) {
            EXPECT_STREQ(choice.chosen(), choice.portable) << choice.dispatcher;
        }
        return;
    }
#if defined(__x86_64__)
    // Asked of the CPU directly and not through rawformat::usable, which is itself under test.
    // Both features are needed, as swap_units expects "ssse3" in this column and others expect
    // "avx2".
    if (!__builtin_cpu_supports("ssse3") || !__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "this CPU lacks SSSE3 or AVX2";
    }
    const auto column = &expected_choice::x86_64;
    const std::string_view vector_name = "avx2";
#elif defined(__aarch64__)
    const auto column = &expected_choice::aarch64;
    const std::string_view vector_name = "neon";
#else
    // No vector variants for this architecture: every choice is portable.
    const auto column = &expected_choice::portable;
    const std::string_view vector_name;
#endif
    if (!vector_name.empty() && !vector_variants_built(vector_name)) {
        GTEST_SKIP() << "built without the vector variants";
    }
    EXPECT_TRUE(rawformat::usable(cpu_feature::none));
    for (const expected_choice& choice : expected_choices) {
        EXPECT_STREQ(choice.chosen(), choice.*column) << choice.dispatcher;
    }
}

// The test above in a program of its own, with RAWFORMAT_VARIANTS as given
// in its environment alone.
test_support::process_result follows_rawformat_variants_with(const char* setting)
{
    const char* const name = "RAWFORMAT_VARIANTS";
    const char* before = std::getenv(name);
    // Copied before setenv, which may invalidate the pointer from getenv. The optional tells an
    // unset variable from an empty one, so that it can be removed again afterwards.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv(name, setting, 1);
    // /proc/self/exe is this very program. The filter holds the child to the one test that reads
    // the variable; without it the child would also run the tests that start children, and so on
    // without end.
    const test_support::started_process started = test_support::start(
        {"/proc/self/exe", "--gtest_filter=VariantChoice.FollowsRawformatVariants"}, std::filesystem::current_path());
    // Restored as soon as the child has started, before waiting for it: the child has its own copy
    // of the environment, and later tests in this process must see the old value.
    saved ? ::setenv(name, saved->c_str(), 1) : ::unsetenv(name);
    return test_support::finish(started);
}

// Under qemu-user with no binfmt_misc the kernel cannot run this program's
// code, so the child never reaches GoogleTest.
bool could_not_start_itself(const test_support::process_result& result)
{
    // GoogleTest prints this banner before it runs a test, so its absence means that the child
    // never got that far. A child whose test failed has printed it and is not excused.
    return result.output.find("[==========]") == std::string::npos;
}

TEST(VariantChoice, PortableHoldsEveryDispatcherToThePortableKernels)
{
    const test_support::process_result result = follows_rawformat_variants_with("portable");
    if (could_not_start_itself(result)) {
        GTEST_SKIP() << "this program cannot start itself here";
    }
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    // Exit status 0 is not enough, since a skipped or unmatched test gives it too; the summary
    // must count one test as passed.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test."), std::string::npos) << result.output;
}

TEST(VariantChoice, AnyOtherValueLeavesTheFastest)
{
    // Near misses must not count as "portable": another case, a trailing space, a variant's name.
    for (const char* setting : {"", "Portable", "portable ", "avx2"}) {
        const test_support::process_result result = follows_rawformat_variants_with(setting);
        if (could_not_start_itself(result)) {
            GTEST_SKIP() << "this program cannot start itself here";
        }
        EXPECT_EQ(result.exit_status, 0) << '"' << setting << "\"\n" << result.output << result.errors;
        EXPECT_EQ(result.output.find("[  PASSED  ] 0 tests."), std::string::npos) << result.output;
    }
}

}  // namespace
