// The one place that checks rows against their width and chooses, once per
// format, the fastest variant this process may run.

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>

#include "layout_kernels.hpp"
#include "rawformat/chosen_variants.hpp"
#include "rawformat/cpu_dispatch.hpp"
#include "rawformat/layout_variants.hpp"
#include "rawformat/one_pass_variants.hpp"
#include "rawformat/row_converters.hpp"

namespace rawformat {

namespace {

using enum cpu_feature;
using bit_stream::bit_order;

// These formats serve as template arguments in one_passes and as run-time values in
// convert_layout_row, so the table and the comparisons there refer to the same constants.
constexpr pixel_format msb16le12{layout::msb16le, 12};
constexpr pixel_format msb16le10{layout::msb16le, 10};
constexpr pixel_format mipi12{layout::mipi, 12};
constexpr pixel_format mipi10{layout::mipi, 10};
constexpr pixel_format msb12{layout::msb, 12};

// A refusal carries 0 bytes, so a caller must look at status before cutting a span with bytes.
struct row_check {
    row_status status;
    std::size_t bytes;  // the row's length, once status is done
};

// The width is judged first, because a width the format cannot hold has no row length to compare
// with. The row and the sample span may be longer than needed; either one being shorter gives the
// same status, so a caller cannot tell from it which span was short.
row_check check_row(pixel_format format, std::size_t width, std::size_t row_bytes, std::size_t sample_count)
{
    const std::optional<std::size_t> bytes = row_length(format, width);
    if (!bytes) {
        return {row_status::width_not_whole_groups, 0};
    }
    if (row_bytes < *bytes || sample_count < width) {
        return {row_status::span_too_short, 0};
    }
    return {row_status::done, *bytes};
}

// Both rows of a conversion checked; the input's refusal first.
struct rows_check {
    row_status status;
    std::size_t input_bytes;  // the rows' lengths, once status is done
    std::size_t output_bytes;
};

// The two checks run independently against the same width and the same samples span. For mipi 12
// to mipi 10 and a width of 8, the lengths are 12 and 10 bytes.
rows_check check_rows(pixel_format from, std::size_t input_bytes, pixel_format to, std::size_t output_bytes,
                      std::size_t width, std::size_t sample_count)
{
    const row_check input = check_row(from, width, input_bytes, sample_count);
    const row_check output = check_row(to, width, output_bytes, sample_count);
    // Once the input passes, the output's status stands for both, so done means that both rows
    // passed. After a refusal one of the lengths may still be nonzero, which is why status must be
    // read first.
    return {input.status != row_status::done ? input.status : output.status, input.bytes, output.bytes};
}

// One pass that ORs every sample together, which compilers vectorise.
bool all_fit(std::span<const sample> samples, pixel_format format)
{
    // One comparison at the end is enough as long as max_sample is all ones below a power of two:
    // a sample above it has a higher bit set, and the OR keeps that bit. For 10 bits, 0x3FF |
    // 0x400 gives 0x7FF, above 0x3FF. An empty span leaves 0 and passes.
    sample any = 0;
    for (const sample value : samples) {
        any = static_cast<sample>(any | value);
    }
    return any <= max_sample(format);
}

// The checks every unpacker and packer makes before its unchecked loop runs
// on spans cut to the row.
template <typename Unpack>
row_status unpack_checked(pixel_format format, std::span<const std::uint8_t> row, std::size_t width,
                          std::span<sample> samples, Unpack unpack)
{
    // A refusal returns before unpack is called, so samples stay untouched. On success unpack sees
    // spans of exactly the row's bytes and width samples, which unpack_by_groups relies on when it
    // works out the size of the last part.
    const row_check check = check_row(format, width, row.size(), samples.size());
    if (check.status == row_status::done) {
        unpack(row.first(check.bytes), samples.first(width));
    }
    return check.status;
}

// Sizes are checked before values, since samples.first(width) is undefined on a shorter span. The
// row is written only after both checks, so a refused call leaves it as it was. Samples beyond
// width are neither tested nor packed.
template <typename Pack>
row_status pack_checked(pixel_format format, std::span<const sample> samples, std::size_t width,
                        std::span<std::uint8_t> row, Pack pack)
{
    const row_check check = check_row(format, width, row.size(), samples.size());
    if (check.status != row_status::done) {
        return check.status;
    }
    if (!all_fit(samples.first(width), format)) {
        return row_status::sample_too_large;
    }
    pack(samples.first(width), row.first(check.bytes));
    return row_status::done;
}

// Room for any format's group.
constexpr std::size_t most_group_samples = 8;
// These limits size the padded arrays below; a format with a larger group stops the build at the
// static_asserts instead of overrunning them.
constexpr std::size_t most_group_bytes = 16;

// A kernel knows whole groups only: a row ending in part of one (msb's) has
// its whole groups done by the kernel, then its last part through a group
// padded with zero samples, whose stream holds the row's last bytes first.
template <pixel_format format, unpack_kernel kernel>
void unpack_by_groups(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    // The result of group_of is dereferenced in a constant expression, so naming a format without
    // a group in the tables fails to compile.
    constexpr group_shape group = *group_of(format);
    static_assert(group.samples <= most_group_samples && group.bytes <= most_group_bytes);
    // As an example, take groups of 4 samples in 5 bytes and a row of 6 samples in 8 bytes: 6 / 4
    // gives one whole group for the kernel, which leaves 2 samples and the last 3 bytes for the
    // padded group.
    const std::size_t groups = samples.size() / group.samples;
    // A row narrower than one group skips this call, so the kernel is never handed empty spans.
    if (groups > 0) {
        kernel(row.first(groups * group.bytes), samples.first(groups * group.samples));
    }
    const std::span<sample> rest = samples.subspan(groups * group.samples);
    if (!rest.empty()) {
        std::array<std::uint8_t, most_group_bytes> padded{};
        // This takes everything after the whole groups, so the row must already be cut to its
        // exact length: extra bytes would be copied too and could run past the end of padded.
        const std::span<const std::uint8_t> last = row.subspan(groups * group.bytes);
        std::copy(last.begin(), last.end(), padded.begin());
        std::array<sample, most_group_samples> unpacked{};
        // The kernel works on local copies of a full group here, so it neither reads past the
        // row's end nor writes past the caller's samples.
        kernel(std::span(padded).first(group.bytes), std::span(unpacked).first(group.samples));
        // Only the samples that belong to the row are copied; those decoded from the zero padding
        // are dropped.
        std::copy_n(unpacked.begin(), rest.size(), rest.begin());
    }
}

// The mirror of unpack_by_groups: whole groups go straight to the kernel, and a remainder is
// filled up with zero samples, packed into a local group and cut to the bytes the row still has.
template <pixel_format format, pack_kernel kernel>
void pack_by_groups(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    constexpr group_shape group = *group_of(format);
    static_assert(group.samples <= most_group_samples && group.bytes <= most_group_bytes);
    const std::size_t groups = samples.size() / group.samples;
    if (groups > 0) {
        kernel(samples.first(groups * group.samples), row.first(groups * group.bytes));
    }
    const std::span<const sample> rest = samples.subspan(groups * group.samples);
    if (!rest.empty()) {
        std::array<sample, most_group_samples> padded{};
        std::copy(rest.begin(), rest.end(), padded.begin());
        std::array<std::uint8_t, most_group_bytes> packed{};
        kernel(std::span(padded).first(group.samples), std::span(packed).first(group.bytes));
        const std::span<std::uint8_t> last = row.subspan(groups * group.bytes);
        // The count comes from the row, not from the group: 2 leftover samples of 10 bits take 20
        // bits, so 3 bytes are copied. Spare bits in the last byte are zero because the padding
        // samples are.
        std::copy_n(packed.begin(), last.size(), last.begin());
    }
}

// Format and kernel are template arguments, so each instance is a plain function that a table
// entry can point to, with the run-time checks already wrapped around the kernel.
template <pixel_format format, unpack_kernel kernel>
row_status checked_unpack(std::span<const std::uint8_t> row, std::size_t width, std::span<sample> samples)
{
    return unpack_checked(format, row, width, samples, unpack_by_groups<format, kernel>);
}

// Beyond the size checks, this path refuses samples too large for the format, so kernels may
// assume that every value fits its bits.
template <pixel_format format, pack_kernel kernel>
row_status checked_pack(std::span<const sample> samples, std::size_t width, std::span<std::uint8_t> row)
{
    return pack_checked(format, samples, width, row, pack_by_groups<format, kernel>);
}

// A one-pass kernel behind convert_layout_row's checks: the samples' span
// too, which the kernel does not use, so that the refusals stay the same.
template <pixel_format from, pixel_format to, convert_kernel kernel>
row_status checked_one_pass(std::span<const std::uint8_t> input_row, std::span<std::uint8_t> output_row,
                            std::size_t width, std::span<sample> samples)
{
    const rows_check check = check_rows(from, input_row.size(), to, output_row.size(), width, samples.size());
    if (check.status == row_status::done) {
        // The cut to exact lengths matters to the kernels: convert_mipi12_to_mipi10_ssse3 derives
        // its number of steps from the output's size alone, while the NEON kernel loops on the
        // input's size. An uncut span on either side would carry them past the row.
        kernel(input_row.first(check.input_bytes), output_row.first(check.output_bytes));
    }
    return check.status;
}

// The format in the entry and the one compiled into its function come from the same arguments, so
// an entry cannot be listed under a format it does not decode.
template <layout packing, unsigned bits, unpack_kernel kernel>
constexpr unpack_variant unpacker(const char* name, bool (*runs_here)())
{
    return {name, {packing, bits}, checked_unpack<pixel_format{packing, bits}, kernel>, runs_here};
}

template <layout packing, unsigned bits, pack_kernel kernel>
constexpr pack_variant packer(const char* name, bool (*runs_here)())
{
    return {name, {packing, bits}, checked_pack<pixel_format{packing, bits}, kernel>, runs_here};
}

// A format may appear several times, with its portable entry ahead of its vector ones. Mipi 14 and
// msb16le 14 have vector entries only, so where none of those may run, unpack_layout_row falls
// back to the reference. A new kernel needs an entry here to be chosen.
constexpr std::array unpackers{
    unpacker<layout::msb16le, 10, unpack_msb16le10_groups>("groups", usable_here<none>),
    unpacker<layout::msb16le, 12, unpack_msb16le12_groups>("groups", usable_here<none>),
    unpacker<layout::mipi, 10, unpack_mipi10_words>("words", usable_here<none>),
    unpacker<layout::mipi, 12, unpack_mipi12_words>("words", usable_here<none>),
    unpacker<layout::msb, 12, unpack_msb12_words>("words", usable_here<none>),
    unpacker<layout::lsb, 12, unpack_lsb12_words>("words", usable_here<none>),
    unpacker<layout::msb, 10, unpack_stream_words<bit_order::msb_first, 10>>("words", usable_here<none>),
    unpacker<layout::msb, 14, unpack_stream_words<bit_order::msb_first, 14>>("words", usable_here<none>),
    unpacker<layout::lsb, 10, unpack_stream_words<bit_order::lsb_first, 10>>("words", usable_here<none>),
    unpacker<layout::lsb, 14, unpack_stream_words<bit_order::lsb_first, 14>>("words", usable_here<none>),
    unpacker<layout::u16le, 10, unpack_u16_words<std::endian::little>>("words", usable_here<none>),
    unpacker<layout::u16le, 12, unpack_u16_words<std::endian::little>>("words", usable_here<none>),
    unpacker<layout::u16le, 14, unpack_u16_words<std::endian::little>>("words", usable_here<none>),
    unpacker<layout::u16le, 16, unpack_u16_words<std::endian::little>>("words", usable_here<none>),
    unpacker<layout::u16be, 10, unpack_u16_words<std::endian::big>>("words", usable_here<none>),
    unpacker<layout::u16be, 12, unpack_u16_words<std::endian::big>>("words", usable_here<none>),
    unpacker<layout::u16be, 14, unpack_u16_words<std::endian::big>>("words", usable_here<none>),
    unpacker<layout::u16be, 16, unpack_u16_words<std::endian::big>>("words", usable_here<none>),
#if RAWFORMAT_X86_VARIANTS
    unpacker<layout::mipi, 10, unpack_mipi10_ssse3>("ssse3", usable_here<ssse3>),
    unpacker<layout::mipi, 12, unpack_mipi12_ssse3>("ssse3", usable_here<ssse3>),
    unpacker<layout::msb, 12, unpack_msb12_ssse3>("ssse3", usable_here<ssse3>),
    unpacker<layout::lsb, 12, unpack_lsb12_ssse3>("ssse3", usable_here<ssse3>),
    unpacker<layout::msb16le, 12, unpack_msb16le12_ssse3>("ssse3", usable_here<ssse3>),
    unpacker<layout::mipi, 14, unpack_mipi14_ssse3>("ssse3", usable_here<ssse3>),
    unpacker<layout::msb16le, 14, unpack_msb16le14_ssse3>("ssse3", usable_here<ssse3>),
    unpacker<layout::mipi, 10, unpack_mipi10_avx2>("avx2", usable_here<avx2>),
    unpacker<layout::mipi, 12, unpack_mipi12_avx2>("avx2", usable_here<avx2>),
    unpacker<layout::msb, 12, unpack_msb12_avx2>("avx2", usable_here<avx2>),
    unpacker<layout::lsb, 12, unpack_lsb12_avx2>("avx2", usable_here<avx2>),
    unpacker<layout::msb16le, 12, unpack_msb16le12_avx2>("avx2", usable_here<avx2>),
    unpacker<layout::mipi, 14, unpack_mipi14_avx2>("avx2", usable_here<avx2>),
    unpacker<layout::msb16le, 14, unpack_msb16le14_avx2>("avx2", usable_here<avx2>),
#endif
#if RAWFORMAT_NEON_VARIANTS
    unpacker<layout::mipi, 10, unpack_mipi10_neon>("neon", usable_here<neon>),
    unpacker<layout::mipi, 12, unpack_mipi12_neon>("neon", usable_here<neon>),
    unpacker<layout::msb, 12, unpack_msb12_neon>("neon", usable_here<neon>),
    unpacker<layout::lsb, 12, unpack_lsb12_neon>("neon", usable_here<neon>),
    unpacker<layout::msb16le, 12, unpack_msb16le12_neon>("neon", usable_here<neon>),
    unpacker<layout::mipi, 14, unpack_mipi14_neon>("neon", usable_here<neon>),
    unpacker<layout::msb16le, 14, unpack_msb16le14_neon>("neon", usable_here<neon>),
#endif
};

// The formats covered differ from those of unpackers: mipi 14 has a portable entry here, while
// msb16le 12 has no entry at all and is packed by the reference.
constexpr std::array packers{
    packer<layout::mipi, 10, pack_mipi10_words>("words", usable_here<none>),
    packer<layout::mipi, 12, pack_mipi12_words>("words", usable_here<none>),
    packer<layout::mipi, 14, pack_mipi14_words>("words", usable_here<none>),
    packer<layout::msb16le, 10, pack_msb16le10_groups>("groups", usable_here<none>),
    packer<layout::msb, 10, pack_stream_words<bit_order::msb_first, 10>>("words", usable_here<none>),
    packer<layout::msb, 12, pack_stream_words<bit_order::msb_first, 12>>("words", usable_here<none>),
    packer<layout::msb, 14, pack_stream_words<bit_order::msb_first, 14>>("words", usable_here<none>),
    packer<layout::lsb, 10, pack_stream_words<bit_order::lsb_first, 10>>("words", usable_here<none>),
    packer<layout::lsb, 12, pack_stream_words<bit_order::lsb_first, 12>>("words", usable_here<none>),
    packer<layout::lsb, 14, pack_stream_words<bit_order::lsb_first, 14>>("words", usable_here<none>),
    packer<layout::u16le, 10, pack_u16_words<std::endian::little>>("words", usable_here<none>),
    packer<layout::u16le, 12, pack_u16_words<std::endian::little>>("words", usable_here<none>),
    packer<layout::u16le, 14, pack_u16_words<std::endian::little>>("words", usable_here<none>),
    packer<layout::u16le, 16, pack_u16_words<std::endian::little>>("words", usable_here<none>),
    packer<layout::u16be, 10, pack_u16_words<std::endian::big>>("words", usable_here<none>),
    packer<layout::u16be, 12, pack_u16_words<std::endian::big>>("words", usable_here<none>),
    packer<layout::u16be, 14, pack_u16_words<std::endian::big>>("words", usable_here<none>),
    packer<layout::u16be, 16, pack_u16_words<std::endian::big>>("words", usable_here<none>),
#if RAWFORMAT_X86_VARIANTS
    packer<layout::msb, 10, pack_msb_ssse3<10>>("ssse3", usable_here<ssse3>),
    packer<layout::msb, 12, pack_msb_ssse3<12>>("ssse3", usable_here<ssse3>),
    packer<layout::msb, 14, pack_msb_ssse3<14>>("ssse3", usable_here<ssse3>),
    packer<layout::mipi, 14, pack_mipi14_ssse3>("ssse3", usable_here<ssse3>),
    packer<layout::msb16le, 14, pack_msb16le14_ssse3>("ssse3", usable_here<ssse3>),
    packer<layout::msb, 10, pack_msb_avx2<10>>("avx2", usable_here<avx2>),
    packer<layout::msb, 12, pack_msb_avx2<12>>("avx2", usable_here<avx2>),
    packer<layout::msb, 14, pack_msb_avx2<14>>("avx2", usable_here<avx2>),
    packer<layout::mipi, 14, pack_mipi14_avx2>("avx2", usable_here<avx2>),
    packer<layout::msb16le, 14, pack_msb16le14_avx2>("avx2", usable_here<avx2>),
#endif
#if RAWFORMAT_NEON_VARIANTS
    packer<layout::msb, 10, pack_msb_neon<10>>("neon", usable_here<neon>),
    packer<layout::msb, 12, pack_msb12_neon>("neon", usable_here<neon>),
    packer<layout::msb, 14, pack_msb_neon<14>>("neon", usable_here<neon>),
    packer<layout::mipi, 14, pack_mipi14_neon>("neon", usable_here<neon>),
    packer<layout::msb16le, 14, pack_msb16le14_neon>("neon", usable_here<neon>),
#endif
};

// As with unpacker and packer, from and to both label the entry and fix the checks compiled into
// it.
template <pixel_format from, pixel_format to, convert_kernel kernel>
constexpr one_pass_variant one_pass(const char* name, bool (*runs_here)())
{
    return {name, from, to, checked_one_pass<from, to, kernel>, runs_here};
}

// The pairs of formats that Raspberry Pi frames need most: MIPI RAW12 to
// RAW10, whose high bytes stay as they are, and RAW12 to DNG's 12-bit rows,
// the same bits in another order.
constexpr std::array one_passes{
    one_pass<mipi12, mipi10, convert_mipi12_to_mipi10>("words", usable_here<none>),
    one_pass<mipi12, msb12, convert_mipi12_to_msb12>("words", usable_here<none>),
#if RAWFORMAT_X86_VARIANTS
    one_pass<mipi12, mipi10, convert_mipi12_to_mipi10_ssse3>("ssse3", usable_here<ssse3>),
    one_pass<mipi12, msb12, convert_mipi12_to_msb12_ssse3>("ssse3", usable_here<ssse3>),
    one_pass<mipi12, mipi10, convert_mipi12_to_mipi10_avx2>("avx2", usable_here<avx2>),
    one_pass<mipi12, msb12, convert_mipi12_to_msb12_avx2>("avx2", usable_here<avx2>),
#endif
#if RAWFORMAT_NEON_VARIANTS
    one_pass<mipi12, mipi10, convert_mipi12_to_mipi10_neon>("neon", usable_here<neon>),
    one_pass<mipi12, msb12, convert_mipi12_to_msb12_neon>("neon", usable_here<neon>),
#endif
};

// One slot per layout and depth of 10, 12, 14 or 16 bits.
constexpr std::size_t slot_of(pixel_format format)
{
    // Depths 10, 12, 14 and 16 map to 0, 1, 2 and 3, so a layout numbered 2 with 14 bits gets slot
    // 2 * 4 + 2 = 10. Other depths break the mapping: 11 would share the slot of 10, and 8 would
    // wrap round to a huge index. Callers therefore ask layout_has_bits first.
    return static_cast<std::size_t>(format.packing) * 4 + (format.bits - 10) / 2;
}
// This bounds slot_of only while the layouts' enumerator values run from 0 without gaps and
// all_layouts lists each of them.
constexpr std::size_t slot_count = all_layouts.size() * 4;

// For each format the fastest variant this process may run; none where only
// the reference exists.
struct chosen_variants {
    // The pointers refer to entries of the constexpr tables above, which live as long as the
    // program, so nothing here is owned.
    std::array<const unpack_variant*, slot_count> unpack{};
    std::array<const pack_variant*, slot_count> pack{};
    // Beside each of one_passes, the fastest between the same formats.
    std::array<const one_pass_variant*, one_passes.size()> one_pass{};
    // Used by convert_layout_row for msb16le 12 to msb16le 10 only; that pair has no entry in
    // one_passes.
    row_converter twelve_to_ten = best_row_converter().convert;

    chosen_variants()
    {
        for (const layout packing : all_layouts) {
            for (const unsigned bits : {10U, 12U, 14U, 16U}) {
                const pixel_format format{packing, bits};
                const auto of_format = [format](const auto& variant) { return variant.format == format; };
                // Slots of combinations that do not exist stay null, the same value as for a
                // format without a usable variant. The public functions tell the two apart by
                // asking layout_has_bits themselves.
                if (layout_has_bits(packing, bits)) {
                    unpack[slot_of(format)] = pick(unpackers, of_format);
                    pack[slot_of(format)] = pick(packers, of_format);
                }
            }
        }
        // Entries for the same pair of formats all receive the same choice. Where AVX2 is usable,
        // entries 0, 2 and 4 of the x86 table all point to the avx2 kernel for mipi 12 to mipi 10.
        for (std::size_t i = 0; i < one_passes.size(); ++i) {
            const auto between_the_same = [listed = one_passes[i]](const one_pass_variant& variant) {
                return variant.from == listed.from && variant.to == listed.to;
            };
            one_pass[i] = pick(one_passes, between_the_same);
        }
    }

    // The first entry with the right formats is enough, since the constructor gave every entry of
    // that pair the same choice: the search may stop at the "words" entry and still return the
    // avx2 variant. Null means that the pair is not listed.
    const one_pass_variant* one_pass_between(pixel_format from, pixel_format to) const
    {
        for (std::size_t i = 0; i < one_passes.size(); ++i) {
            if (one_passes[i].from == from && one_passes[i].to == to) {
                return one_pass[i];
            }
        }
        return nullptr;
    }
};

// Built at the first call, and C++ makes threads that arrive together wait for that one
// construction. The choice then holds for the life of the process, so changing RAWFORMAT_VARIANTS
// later has no effect.
const chosen_variants& chosen()
{
    static const chosen_variants once;
    return once;
}

}  // namespace

// The reference passes through the same checks as the kernels, so both refuse the same rows with
// the same status. It receives the whole row, including a partial last group, without the padding
// step.
row_status reference_unpack_row(pixel_format format, std::span<const std::uint8_t> row, std::size_t width,
                                std::span<sample> samples)
{
    return unpack_checked(format, row, width, samples, [format](auto exact_row, auto exact_samples) {
        reference_unpack(format, exact_row, exact_samples);
    });
}

row_status reference_pack_row(pixel_format format, std::span<const sample> samples, std::size_t width,
                              std::span<std::uint8_t> row)
{
    return pack_checked(format, samples, width, row, [format](auto exact_samples, auto exact_row) {
        reference_pack(format, exact_samples, exact_row);
    });
}

// The full table, including entries this CPU cannot run: ask an entry's runs_here before calling
// its function.
std::span<const unpack_variant> unpack_variants() { return unpackers; }

std::span<const pack_variant> pack_variants() { return packers; }

std::span<const one_pass_variant> one_pass_variants() { return one_passes; }

// Null means the format does not exist; "reference" means it exists but no listed variant may run.
const char* chosen_unpack_variant(pixel_format format)
{
    if (!layout_has_bits(format.packing, format.bits)) {
        return nullptr;
    }
    const unpack_variant* fastest = chosen().unpack[slot_of(format)];
    return fastest ? fastest->name : "reference";
}

const char* chosen_pack_variant(pixel_format format)
{
    if (!layout_has_bits(format.packing, format.bits)) {
        return nullptr;
    }
    const pack_variant* fastest = chosen().pack[slot_of(format)];
    return fastest ? fastest->name : "reference";
}

// Unlike the two functions above, null here does not mean that the conversion is impossible, only
// that convert_layout_row will take another path for this pair.
const char* chosen_one_pass_variant(pixel_format from, pixel_format to)
{
    const one_pass_variant* fastest = chosen().one_pass_between(from, to);
    return fastest ? fastest->name : nullptr;
}

row_status unpack_layout_row(pixel_format format, std::span<const std::uint8_t> row, std::size_t width,
                             std::span<sample> samples)
{
    // This must come before slot_of, whose index is meaningless for other depths. A format that
    // does not exist is reported with the same status as a width it cannot hold.
    if (!layout_has_bits(format.packing, format.bits)) {
        return row_status::width_not_whole_groups;
    }
    const unpack_variant* fastest = chosen().unpack[slot_of(format)];
    return fastest ? fastest->unpack(row, width, samples) : reference_unpack_row(format, row, width, samples);
}

// Either branch goes through pack_checked, so a sample beyond the format's range is refused
// whichever variant was chosen.
row_status pack_layout_row(pixel_format format, std::span<const sample> samples, std::size_t width,
                           std::span<std::uint8_t> row)
{
    if (!layout_has_bits(format.packing, format.bits)) {
        return row_status::width_not_whole_groups;
    }
    const pack_variant* fastest = chosen().pack[slot_of(format)];
    return fastest ? fastest->pack(samples, width, row) : reference_pack_row(format, samples, width, row);
}

// Three paths, tried in order: a listed one-pass kernel, the converter for msb16le 12 to 10, and
// otherwise unpack, shift and pack through samples. The samples are scratch space whose contents
// afterwards depend on the path, yet they must hold width values on each of them.
row_status convert_layout_row(pixel_format from, std::span<const std::uint8_t> input_row, pixel_format to,
                              std::span<std::uint8_t> output_row, std::size_t width, std::span<sample> samples)
{
    if (const one_pass_variant* one_pass = chosen().one_pass_between(from, to)) {
        return one_pass->convert(input_row, output_row, width, samples);
    }
    // Checking the output row here too means that a short one is refused before any sample is
    // overwritten.
    const rows_check check = check_rows(from, input_row.size(), to, output_row.size(), width, samples.size());
    if (check.status != row_status::done) {
        return check.status;
    }
    // The known frames' conversion has one-pass variants of its own.
    if (from == msb16le12 && to == msb16le10) {
        // The converter reports no status to this function, so it depends on the check above for
        // its sizes. Note its order of arguments: samples come before the output row.
        chosen().twelve_to_ten(input_row, width, samples, output_row);
        return row_status::done;
    }
    const std::span<sample> row_samples = samples.first(width);
    // The status is not read because the sizes it would report on have just been checked for this
    // same format and width.
    unpack_layout_row(from, input_row, width, row_samples);
    // A u16 word may hold more than its bits, which no shift must hide.
    if (is_word_layout(from.packing) && !all_fit(row_samples, from)) {
        return row_status::sample_too_large;
    }
    // Narrowing drops the low bits without rounding: 0xABF from 12 to 10 bits becomes 0x2AF.
    if (to.bits < from.bits) {
        for (sample& value : row_samples) {
            value = static_cast<sample>(value >> (from.bits - to.bits));
        }
    } else if (to.bits > from.bits) {
        // Widening fills the new low bits with zeros, so the largest 10-bit value, 0x3FF, becomes
        // 0xFFC in 12 bits and not 0xFFF.
        for (sample& value : row_samples) {
            value = static_cast<sample>(value << (to.bits - from.bits));
        }
    }
    // A value below 2^from.bits is below 2^to.bits after the shift, so samples that were in range
    // on the way in stay in range for the packer's check.
    return pack_layout_row(to, row_samples, width, output_row);
}

}  // namespace rawformat
