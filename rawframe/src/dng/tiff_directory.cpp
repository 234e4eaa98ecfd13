/*
 * Builds a TIFF header and directories in memory, byte by byte in little-endian order. The typed
 * adders turn their values into bytes and pass them to add, which keeps the entries sorted by tag
 * with one entry for a tag. encoded_at then writes the entries, followed by the values too long to
 * sit in them, at positions that count from the offset it is given. size foretells that length by
 * the same rules, so the two must change together.
 */
#include "dng/tiff_directory.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "rawframe/camera/fractions.hpp"

namespace rawframe {

namespace {

// TIFF's value types.
constexpr std::uint16_t type_byte = 1;
constexpr std::uint16_t type_ascii = 2;
constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_rational = 5;
constexpr std::uint16_t type_undefined = 7;
constexpr std::uint16_t type_srational = 10;

constexpr std::size_t entry_bytes = 12;
constexpr std::size_t inline_bytes = 4;  // a value this long or shorter sits in its entry

// Lowest byte first, whatever the order of the machine: 42 in 2 bytes gives 42, 0. Bits above
// `bytes` are dropped, and a count of 0 appends nothing, which the padding in encoded_at relies
// on.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

template <typename Value>
std::vector<std::uint8_t> little_endian(std::span<const Value> values)
{
    std::vector<std::uint8_t> out;
    for (const Value value : values) {
        // A negative value is sign-extended to 64 bits and then cut to its own size, which leaves
        // its two's complement: -1 as 32 bits becomes four bytes of 255.
        put(out, static_cast<std::uint64_t>(value), sizeof(Value));
    }
    return out;
}

// Each value as a fraction over `denominator`, rounded: numerator and
// denominator in turn, each a `Part`, a negative one in two's complement.
template <typename Part>
std::vector<std::uint8_t> fractions(std::span<const double> values, Part denominator)
{
    std::vector<Part> parts;
    for (const double value : values) {
        // For 0.5 over 10000 the pair is 5000, 10000.
        parts.insert(parts.end(), {static_cast<Part>(rounded_numerator(value, denominator)), denominator});
    }
    return little_endian(std::span<const Part>(parts));
}

// Long values start on a word boundary, as TIFF asks.
std::size_t padded(std::size_t bytes) { return bytes + bytes % 2; }

// The count of entries, the entries, and the offset of the next directory: 3 entries take 2 + 36 +
// 4 = 42 bytes. The sum is even for any count, so the long values after a directory at an even
// offset start on a word boundary.
std::size_t directory_bytes(std::size_t entries) { return 2 + entries * entry_bytes + 4; }

}  // namespace

void tiff_directory::add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> value)
{
    // A tag added again replaces its entry in place. If the new value is as long as the old one,
    // neither size nor the place of any other value changes.
    const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) { return e.tag == tag; });
    if (same != entries_.end()) {
        *same = {tag, type, count, std::move(value)};
        return;
    }
    // Inserting before the first larger tag keeps the order: 257 goes between 256 and 258. With no
    // larger tag the entry goes to the end.
    const auto after = std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) { return e.tag > tag; });
    entries_.insert(after, {tag, type, count, std::move(value)});
}

void tiff_directory::shorts(std::uint16_t tag, std::span<const std::uint16_t> values)
{
    add(tag, type_short, static_cast<std::uint32_t>(values.size()), little_endian(values));
}

void tiff_directory::longs(std::uint16_t tag, std::span<const std::uint32_t> values)
{
    add(tag, type_long, static_cast<std::uint32_t>(values.size()), little_endian(values));
}

void tiff_directory::bytes(std::uint16_t tag, std::span<const std::uint8_t> values)
{
    add(tag, type_byte, static_cast<std::uint32_t>(values.size()), {values.begin(), values.end()});
}

void tiff_directory::undefined(std::uint16_t tag, std::span<const std::uint8_t> values)
{
    add(tag, type_undefined, static_cast<std::uint32_t>(values.size()), {values.begin(), values.end()});
}

void tiff_directory::text(std::uint16_t tag, const std::string& value)
{
    std::vector<std::uint8_t> characters(value.begin(), value.end());
    // The NUL counts towards the inline limit: "abc" makes 4 bytes and stays in its entry, while
    // "abcd" makes 5 and is stored after the directory in 6.
    characters.push_back(0);
    const auto count = static_cast<std::uint32_t>(characters.size());
    add(tag, type_ascii, count, std::move(characters));
}

void tiff_directory::rationals(std::uint16_t tag, std::span<const double> values, std::uint32_t denominator)
{
    // The count is of fractions, not of their parts. Each takes 8 bytes, so even a single one lies
    // outside its entry.
    add(tag, type_rational, static_cast<std::uint32_t>(values.size()), fractions(values, denominator));
}

void tiff_directory::signed_rationals(std::uint16_t tag, std::span<const double> values, std::int32_t denominator)
{
    add(tag, type_srational, static_cast<std::uint32_t>(values.size()), fractions(values, denominator));
}

void tiff_directory::rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator)
{
    const std::array<std::uint32_t, 2> parts{numerator, denominator};
    add(tag, type_rational, 1, little_endian(std::span<const std::uint32_t>(parts)));
}

std::size_t tiff_directory::size() const
{
    std::size_t bytes = directory_bytes(entries_.size());
    for (const entry& e : entries_) {
        // An inline value adds nothing, as its 4 bytes are already part of the entry.
        bytes += e.value.size() > inline_bytes ? padded(e.value.size()) : 0;
    }
    return bytes;
}

std::vector<std::uint8_t> tiff_header(std::uint32_t directory_offset)
{
    // "II" marks little-endian order, and 42 is the number by which TIFF is known.
    std::vector<std::uint8_t> out{'I', 'I'};
    put(out, 42, 2);
    put(out, directory_offset, 4);
    return out;
}

std::vector<std::uint8_t> tiff_directory::encoded_at(std::uint32_t offset) const
{
    std::vector<std::uint8_t> out;
    put(out, entries_.size(), 2);
    // Value offsets count from the start of the file, not of the directory. At offset 8 with 2
    // entries, the first long value lies at 8 + 30 = 38; if it has 5 bytes, the next one lies at
    // 44.
    std::size_t next_value = offset + directory_bytes(entries_.size());
    for (const entry& e : entries_) {
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, e.count, 4);
        if (e.value.size() > inline_bytes) {
            put(out, next_value, 4);
            next_value += padded(e.value.size());
        } else {
            out.insert(out.end(), e.value.begin(), e.value.end());
            // Short values are left-justified in the field: a single SHORT of 5 gives 5, 0, 0, 0.
            put(out, 0, inline_bytes - e.value.size());
        }
    }
    put(out, 0, 4);  // no further directory

    // The same order, limit and padding as in the loop above, or the offsets already written would
    // point at the wrong bytes.
    for (const entry& e : entries_) {
        if (e.value.size() > inline_bytes) {
            out.insert(out.end(), e.value.begin(), e.value.end());
            put(out, 0, padded(e.value.size()) - e.value.size());
        }
    }
    return out;
}

}  // namespace rawframe
