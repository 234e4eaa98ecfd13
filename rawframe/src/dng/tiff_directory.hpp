#pragma once

// A little-endian TIFF file's header, and its image file directories, each
// with the values too long to sit in it: laid out at the file's start, so
// that the image data follows at a known offset, or after the image data,
// once its sizes are known.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rawframe {

// The 8 bytes of a little-endian TIFF's header, the first directory at
// `directory_offset`.
std::vector<std::uint8_t> tiff_header(std::uint32_t directory_offset);

class tiff_directory {
public:
    void shorts(std::uint16_t tag, std::span<const std::uint16_t> values);
    void longs(std::uint16_t tag, std::span<const std::uint32_t> values);
    void bytes(std::uint16_t tag, std::span<const std::uint8_t> values);
    // Bytes of no set type, as a value of several meanings in one.
    void undefined(std::uint16_t tag, std::span<const std::uint8_t> values);
    // Ends with the NUL that TIFF counts as part of the text.
    void text(std::uint16_t tag, const std::string& value);
    // Each value as a fraction over `denominator`, rounded. Every value times
    // it must fit the type: RATIONAL unsigned, SRATIONAL signed 32 bits.
    void rationals(std::uint16_t tag, std::span<const double> values, std::uint32_t denominator);
    void signed_rationals(std::uint16_t tag, std::span<const double> values, std::int32_t denominator);
    // One exact fraction.
    void rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);

    // The directory with its tags in ascending order, and the long values,
    // to be written at `offset`, a word boundary; and their length, an even
    // number. The length is fixed once every tag is added, so that tags
    // giving offsets can be added with zeros first and again, with the same
    // count, once the offsets are known.
    std::vector<std::uint8_t> encoded_at(std::uint32_t offset) const;
    std::size_t size() const;

private:
    struct entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::uint8_t> value;  // little-endian
    };
    void add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> value);

    std::vector<entry> entries_;
};

}  // namespace rawframe
