// The one place that checks rows against their width and chooses, once per
// format, the fastest variant this CPU runs.

#include <array>
#include <optional>

#include "cpu_features.hpp"
#include "layout_kernels.hpp"
#include "rawformat/layout_variants.hpp"
#include "rawformat/row_converters.hpp"

namespace rawformat {

namespace {

using namespace cpu;
using bit_stream::bit_order;

// What check_row found. On a refusal bytes is 0 and says nothing about the row.
struct row_check {
    row_status status;
    std::size_t bytes;  // the row's length, once status is done
};

// Spans longer than the row pass, so callers cut them to the returned length before handing them
// to a loop that takes no width.
row_check check_row(pixel_format format, std::size_t width, std::size_t row_bytes, std::size_t sample_count)
{
    // Besides a width that is not whole groups, row_length gives nothing for a format that does
    // not exist or a byte count that overflows, so the status below stands for all three. In mipi
    // at 12 bits, width 6 is 3 groups of 2 samples and 9 bytes, while width 5 is refused.
    const std::optional<std::size_t> bytes = row_length(format, width);
    if (!bytes) {
        return {row_status::width_not_whole_groups, 0};
    }
    if (row_bytes < *bytes || sample_count < width) {
        return {row_status::span_too_short, 0};
    }
    return {row_status::done, *bytes};
}

// One pass that ORs every sample together, which compilers vectorise.
bool all_fit(std::span<const sample> samples, pixel_format format)
{
    // The limit is a run of one bits, so the OR exceeds it exactly when some sample has a bit
    // above the depth. At 10 bits, 0x200 and 0x1FF join to 0x3FF and pass, while a single 0x400
    // pushes the result over. An empty span gives 0 and passes.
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
    const row_check check = check_row(format, width, row.size(), samples.size());
    if (check.status == row_status::done) {
        // The kernel gets no width, just spans of the row's exact size, so it has to take its
        // extent from them.
        unpack(row.first(check.bytes), samples.first(width));
    }
    return check.status;
}

// Refusals come before the kernel runs, so a refused call leaves the output row as it was.
template <typename Pack>
row_status pack_checked(pixel_format format, std::span<const sample> samples, std::size_t width,
                        std::span<std::uint8_t> row, Pack pack)
{
    const row_check check = check_row(format, width, row.size(), samples.size());
    if (check.status != row_status::done) {
        return check.status;
    }
    // Has to follow the size check, since first(width) requires at least width samples.
    if (!all_fit(samples.first(width), format)) {
        return row_status::sample_too_large;
    }
    pack(samples.first(width), row.first(check.bytes));
    return row_status::done;
}

// Binding format and kernel as template arguments gives each pair a function of its own whose
// signature no longer mentions the format, so that a plain function pointer in a table can hold
// it.
template <pixel_format format, unpack_kernel kernel>
row_status checked_unpack(std::span<const std::uint8_t> row, std::size_t width, std::span<sample> samples)
{
    return unpack_checked(format, row, width, samples, kernel);
}

template <pixel_format format, pack_kernel kernel>
row_status checked_pack(std::span<const sample> samples, std::size_t width, std::span<std::uint8_t> row)
{
    return pack_checked(format, samples, width, row, kernel);
}

// The same packing and bits fill the entry's format and the check inside its function, so the two
// cannot disagree. Kernels share one type, though, so the compiler does not notice one listed
// under the wrong format.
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

// Among entries of one format the order is the ranking: chosen_variants keeps the last that runs
// here, so add a faster variant below the slower ones. The order between formats is free. With no
// entry, msb16le and mipi at 14 bits fall to the reference.
constexpr std::array unpackers{
    unpacker<layout::msb16le, 10, unpack_msb16le10_groups>("groups", always),
    unpacker<layout::msb16le, 12, unpack_msb16le12_groups>("groups", always),
    unpacker<layout::mipi, 10, unpack_mipi10_words>("words", always),
    unpacker<layout::mipi, 12, unpack_mipi12_words>("words", always),
    unpacker<layout::msb, 12, unpack_msb12_words>("words", always),
    unpacker<layout::lsb, 12, unpack_lsb12_words>("words", always),
    unpacker<layout::msb, 10, unpack_stream_words<bit_order::msb_first, 10>>("words", always),
    unpacker<layout::msb, 14, unpack_stream_words<bit_order::msb_first, 14>>("words", always),
    unpacker<layout::lsb, 10, unpack_stream_words<bit_order::lsb_first, 10>>("words", always),
    unpacker<layout::lsb, 14, unpack_stream_words<bit_order::lsb_first, 14>>("words", always),
    unpacker<layout::u16le, 10, unpack_u16_words<std::endian::little>>("words", always),
    unpacker<layout::u16le, 12, unpack_u16_words<std::endian::little>>("words", always),
    unpacker<layout::u16le, 14, unpack_u16_words<std::endian::little>>("words", always),
    unpacker<layout::u16le, 16, unpack_u16_words<std::endian::little>>("words", always),
    unpacker<layout::u16be, 10, unpack_u16_words<std::endian::big>>("words", always),
    unpacker<layout::u16be, 12, unpack_u16_words<std::endian::big>>("words", always),
    unpacker<layout::u16be, 14, unpack_u16_words<std::endian::big>>("words", always),
    unpacker<layout::u16be, 16, unpack_u16_words<std::endian::big>>("words", always),
#if RAWFORMAT_X86_VARIANTS
    unpacker<layout::mipi, 10, unpack_mipi10_ssse3>("ssse3", has_ssse3),
    unpacker<layout::mipi, 12, unpack_mipi12_ssse3>("ssse3", has_ssse3),
    unpacker<layout::msb, 12, unpack_msb12_ssse3>("ssse3", has_ssse3),
    unpacker<layout::lsb, 12, unpack_lsb12_ssse3>("ssse3", has_ssse3),
    unpacker<layout::msb16le, 12, unpack_msb16le12_ssse3>("ssse3", has_ssse3),
    unpacker<layout::mipi, 10, unpack_mipi10_avx2>("avx2", has_avx2),
    unpacker<layout::mipi, 12, unpack_mipi12_avx2>("avx2", has_avx2),
    unpacker<layout::msb, 12, unpack_msb12_avx2>("avx2", has_avx2),
    unpacker<layout::lsb, 12, unpack_lsb12_avx2>("avx2", has_avx2),
    unpacker<layout::msb16le, 12, unpack_msb16le12_avx2>("avx2", has_avx2),
#endif
#if RAWFORMAT_NEON_VARIANTS
    unpacker<layout::mipi, 10, unpack_mipi10_neon>("neon", has_neon),
    unpacker<layout::mipi, 12, unpack_mipi12_neon>("neon", has_neon),
    unpacker<layout::msb, 12, unpack_msb12_neon>("neon", has_neon),
    unpacker<layout::lsb, 12, unpack_lsb12_neon>("neon", has_neon),
#endif
};

// Ranked like unpackers. Here msb16le at 12 and 14 bits has no entry and falls to the reference.
constexpr std::array packers{
    packer<layout::mipi, 10, pack_mipi10_words>("words", always),
    packer<layout::mipi, 12, pack_mipi12_words>("words", always),
    packer<layout::mipi, 14, pack_mipi14_words>("words", always),
    packer<layout::msb16le, 10, pack_msb16le10_groups>("groups", always),
    packer<layout::msb, 10, pack_stream_words<bit_order::msb_first, 10>>("words", always),
    packer<layout::msb, 12, pack_stream_words<bit_order::msb_first, 12>>("words", always),
    packer<layout::msb, 14, pack_stream_words<bit_order::msb_first, 14>>("words", always),
    packer<layout::lsb, 10, pack_stream_words<bit_order::lsb_first, 10>>("words", always),
    packer<layout::lsb, 12, pack_stream_words<bit_order::lsb_first, 12>>("words", always),
    packer<layout::lsb, 14, pack_stream_words<bit_order::lsb_first, 14>>("words", always),
    packer<layout::u16le, 10, pack_u16_words<std::endian::little>>("words", always),
    packer<layout::u16le, 12, pack_u16_words<std::endian::little>>("words", always),
    packer<layout::u16le, 14, pack_u16_words<std::endian::little>>("words", always),
    packer<layout::u16le, 16, pack_u16_words<std::endian::little>>("words", always),
    packer<layout::u16be, 10, pack_u16_words<std::endian::big>>("words", always),
    packer<layout::u16be, 12, pack_u16_words<std::endian::big>>("words", always),
    packer<layout::u16be, 14, pack_u16_words<std::endian::big>>("words", always),
    packer<layout::u16be, 16, pack_u16_words<std::endian::big>>("words", always),
#if RAWFORMAT_X86_VARIANTS
    packer<layout::msb, 10, pack_msb_ssse3<10>>("ssse3", has_ssse3),
    packer<layout::msb, 12, pack_msb_ssse3<12>>("ssse3", has_ssse3),
    packer<layout::msb, 14, pack_msb_ssse3<14>>("ssse3", has_ssse3),
    packer<layout::msb, 10, pack_msb_avx2<10>>("avx2", has_avx2),
    packer<layout::msb, 12, pack_msb_avx2<12>>("avx2", has_avx2),
    packer<layout::msb, 14, pack_msb_avx2<14>>("avx2", has_avx2),
#endif
#if RAWFORMAT_NEON_VARIANTS
    packer<layout::msb, 10, pack_msb_neon<10>>("neon", has_neon),
    packer<layout::msb, 12, pack_msb12_neon>("neon", has_neon),
    packer<layout::msb, 14, pack_msb_neon<14>>("neon", has_neon),
#endif
};

// One slot per layout and depth of 10, 12, 14 or 16 bits.
constexpr std::size_t slot_of(pixel_format format)
{
    // For example, lsb at 12 bits is 2 * 4 + 1 = 9, and u16be at 16 bits is 5 * 4 + 3 = 23, the
    // last slot. The format must have passed layout_has_bits: a depth below 10 would wrap the
    // subtraction, and 11 would share the slot of 10.
    return static_cast<std::size_t>(format.packing) * 4 + (format.bits - 10) / 2;
}
constexpr std::size_t slot_count = all_layouts.size() * 4;

// For each format the last variant listed for it that runs here; none where
// only the reference exists.
struct chosen_variants {
    // The empty braces make the slots null, which the row functions read as a call for the
    // reference.
    std::array<row_unpacker, slot_count> unpack{};
    std::array<row_packer, slot_count> pack{};
    row_converter twelve_to_ten = best_row_converter().convert;
    // Portable defaults, set before the constructor body runs, which may then replace them.
    void (*mipi12_to_mipi10)(std::span<const std::uint8_t>, std::span<std::uint8_t>) = convert_mipi12_to_mipi10;
    void (*mipi12_to_msb12)(std::span<const std::uint8_t>, std::span<std::uint8_t>) = convert_mipi12_to_msb12;

    chosen_variants()
    {
#if RAWFORMAT_X86_VARIANTS
        if (has_ssse3()) {
            mipi12_to_mipi10 = convert_mipi12_to_mipi10_ssse3;
            mipi12_to_msb12 = convert_mipi12_to_msb12_ssse3;
        }
#endif
        // No early exit: a later entry overwrites an earlier one of its format. For mipi at 10
        // bits, a CPU with AVX2 goes from words through ssse3 to avx2, and one with just SSSE3
        // stops at ssse3.
        for (const unpack_variant& variant : unpackers) {
            if (variant.runs_here()) {
                unpack[slot_of(variant.format)] = variant.unpack;
            }
        }
        for (const pack_variant& variant : packers) {
            if (variant.runs_here()) {
                pack[slot_of(variant.format)] = variant.pack;
            }
        }
    }
};

const chosen_variants& chosen()
{
    // A function-local static is built on the first call, even with several threads arriving at
    // once, and is const from then on, so rows can be converted in parallel without a lock.
    static const chosen_variants once;
    return once;
}

}  // namespace

row_status reference_unpack_row(pixel_format format, std::span<const std::uint8_t> row, std::size_t width,
                                std::span<sample> samples)
{
    // The format is known only at run time here, so the lambda carries it to reference_unpack,
    // while the checks stay those of the fast variants.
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

// The view is of a table with static storage, so it stays valid for the whole run.
std::span<const unpack_variant> unpack_variants() { return unpackers; }

std::span<const pack_variant> pack_variants() { return packers; }

row_status unpack_layout_row(pixel_format format, std::span<const std::uint8_t> row, std::size_t width,
                             std::span<sample> samples)
{
    // Must come before slot_of, which would otherwise index past the table or land on another
    // format's slot. The status is the one check_row gives for such a format.
    if (!layout_has_bits(format.packing, format.bits)) {
        return row_status::width_not_whole_groups;
    }
    const row_unpacker fastest = chosen().unpack[slot_of(format)];
    return fastest ? fastest(row, width, samples) : reference_unpack_row(format, row, width, samples);
}

row_status pack_layout_row(pixel_format format, std::span<const sample> samples, std::size_t width,
                           std::span<std::uint8_t> row)
{
    if (!layout_has_bits(format.packing, format.bits)) {
        return row_status::width_not_whole_groups;
    }
    const row_packer fastest = chosen().pack[slot_of(format)];
    return fastest ? fastest(samples, width, row) : reference_pack_row(format, samples, width, row);
}

// Takes a one-pass route where one exists; otherwise unpacks into samples, shifts them there to
// the new depth and packs them. The sample buffer must hold width samples on either route, but
// what it holds afterwards depends on the route, so callers should not read it as a result.
row_status convert_layout_row(pixel_format from, std::span<const std::uint8_t> input_row, pixel_format to,
                              std::span<std::uint8_t> output_row, std::size_t width, std::span<sample> samples)
{
    // Both rows are checked before anything is written, and the width must be whole groups in both
    // formats: 6 samples suit mipi at 12 bits (groups of 2) but not at 10 (groups of 4). If both
    // fail, the input's status is returned.
    const row_check input = check_row(from, width, input_row.size(), samples.size());
    const row_check output = check_row(to, width, output_row.size(), samples.size());
    for (const row_status status : {input.status, output.status}) {
        if (status != row_status::done) {
            return status;
        }
    }
    // The known frames' conversion has one-pass variants of its own.
    if (from == pixel_format{layout::msb16le, 12} && to == pixel_format{layout::msb16le, 10}) {
        // The output check has already made width a multiple of 8, the group of msb16le at 10
        // bits, as this conversion requires.
        chosen().twelve_to_ten(input_row, width, samples, output_row);
        return row_status::done;
    }
    // As does MIPI RAW12 to RAW10, whose high bytes stay as they are.
    if (from == pixel_format{layout::mipi, 12} && to == pixel_format{layout::mipi, 10}) {
        // Cutting the spans matters, as this conversion takes no width and sizes its work from
        // them. Width 8 gives 12 bytes in and 10 out.
        chosen().mipi12_to_mipi10(input_row.first(input.bytes), output_row.first(output.bytes));
        return row_status::done;
    }
    // And RAW12 to DNG's 12-bit rows, the same bits in another order.
    if (from == pixel_format{layout::mipi, 12} && to == pixel_format{layout::msb, 12}) {
        chosen().mipi12_to_msb12(input_row.first(input.bytes), output_row.first(output.bytes));
        return row_status::done;
    }
    const std::span<sample> row_samples = samples.first(width);
    // The status can be dropped: unpacking fails only on the check already passed above for this
    // format and width.
    unpack_layout_row(from, input_row, width, row_samples);
    // A u16 word may hold more than its bits, which no shift must hide.
    if (is_word_layout(from.packing) && !all_fit(row_samples, from)) {
        // Widening would lose the excess: 0x1001 in a 12-bit word, shifted by 4 for 16 bits, is
        // cut to 0x0010 and would pass the packer's test. The output row is still untouched here,
        // but the sample buffer has been overwritten.
        return row_status::sample_too_large;
    }
    if (to.bits < from.bits) {
        for (sample& value : row_samples) {
            // Truncates: from 12 to 10 bits, 0x803 becomes 0x200.
            value = static_cast<sample>(value >> (from.bits - to.bits));
        }
    } else if (to.bits > from.bits) {
        for (sample& value : row_samples) {
            // The new low bits are zero, so full scale is not kept: 10-bit 0x3FF becomes 0xFFC at
            // 12 bits, not 0xFFF.
            value = static_cast<sample>(value << (to.bits - from.bits));
        }
    }
    return pack_layout_row(to, row_samples, width, output_row);
}

}  // namespace rawformat
