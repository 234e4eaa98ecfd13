/*
 * Declares the functions that turn one row of packed bytes into samples, samples into a row, or
 * one packed layout straight into another. Those of one direction share a signature, so
 * unpack_kernel, pack_kernel or convert_kernel can point to them; the two reference functions also
 * take a pixel_format and fit none of the three. A vector packer such as pack_mipi14_neon first
 * runs whole steps, then hands what is left of both spans to a portable packer or to
 * reference_pack, so its steps must end on a byte boundary.
 */
#pragma once

// The unchecked row functions behind layout_variants.hpp and
// one_pass_variants.hpp, each faster one in a file of its own (the vector
// ones built for their instruction set). Only layout_dispatch.cpp calls them,
// with spans cut to exactly whole groups of samples and their bytes (an msb
// row's partial last group goes through a padded group), after checking
// them (and the samples' range, for packing) and asking cpu_dispatch.hpp, so
// that they need not check anything.

#include <bit>
#include <cstdint>
#include <span>

#include "bit_order.hpp"
#include "rawformat/packed_groups.hpp"
#include "rawformat/pixel_format.hpp"

namespace rawformat {

using unpack_kernel = void (*)(std::span<const std::uint8_t> row, std::span<sample> samples);
using pack_kernel = void (*)(std::span<const sample> samples, std::span<std::uint8_t> row);
using convert_kernel = void (*)(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

void reference_unpack(pixel_format format, std::span<const std::uint8_t> row, std::span<sample> samples);
// Also finishes the rows of the msb16le 14-bit vector packers. That works because their steps end
// on a whole 16-bit unit: 8 samples of 14 bits are 112 bits, or seven units, so a new stream can
// start there.
void reference_pack(pixel_format format, std::span<const sample> samples, std::span<std::uint8_t> row);

void unpack_msb16le10_groups(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb16le12_groups(std::span<const std::uint8_t> row, std::span<sample> samples);
// Counts its groups as samples.size() / 8, each going to 10 bytes, so samples past the last whole
// group would not be written.
void pack_msb16le10_groups(std::span<const sample> samples, std::span<std::uint8_t> row);

void unpack_mipi10_words(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_mipi12_words(std::span<const std::uint8_t> row, std::span<sample> samples);
void pack_mipi10_words(std::span<const sample> samples, std::span<std::uint8_t> row);
void pack_mipi12_words(std::span<const sample> samples, std::span<std::uint8_t> row);
// Also packs the end of the row for the vector mipi 14 packers. pack_mipi14_neon stores 16 bytes
// to gain 14, so it stops early: with 16 samples and 28 bytes a second step would reach byte 30,
// and the last 8 samples come here.
void pack_mipi14_words(std::span<const sample> samples, std::span<std::uint8_t> row);
// `output` is whole groups of mipi 10; `input` the same samples in mipi 12.
void convert_mipi12_to_mipi10(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
// The depth change truncates and does not round: the portable version keeps each high byte and
// drops the two lowest bits, so 0xABF becomes 0x2AF, and the vector versions have to agree with
// it.
void convert_mipi12_to_mipi10_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
void convert_mipi12_to_mipi10_avx2(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
void convert_mipi12_to_mipi10_neon(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
// `input` and `output` are whole groups of two samples, three bytes each.
void convert_mipi12_to_msb12(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
// Samples 0xABC and 0xDEF arrive as AB DE FC, both high bytes before the shared low byte, and
// leave as AB CD EF.
void convert_mipi12_to_msb12_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
void convert_mipi12_to_msb12_avx2(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
void convert_mipi12_to_msb12_neon(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
void unpack_msb12_words(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_lsb12_words(std::span<const std::uint8_t> row, std::span<sample> samples);
template <bit_stream::bit_order order, unsigned bits>
void unpack_stream_words(std::span<const std::uint8_t> row, std::span<sample> samples);
// Only declared here, so each order and width in use needs an explicit instantiation where the
// body is. The NEON msb packers need msb_first at 10, 12 and 14 bits for the ends of their rows.
template <bit_stream::bit_order order, unsigned bits>
void pack_stream_words(std::span<const sample> samples, std::span<std::uint8_t> row);

template <std::endian order>
void unpack_u16_words(std::span<const std::uint8_t> row, std::span<sample> samples);
template <std::endian order>
void pack_u16_words(std::span<const sample> samples, std::span<std::uint8_t> row);

void unpack_mipi10_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_mipi12_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb12_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_lsb12_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb16le12_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_mipi14_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb16le14_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples);
template <unsigned bits>
void pack_msb_ssse3(std::span<const sample> samples, std::span<std::uint8_t> row);
void pack_mipi14_ssse3(std::span<const sample> samples, std::span<std::uint8_t> row);
void pack_msb16le14_ssse3(std::span<const sample> samples, std::span<std::uint8_t> row);

void unpack_mipi10_avx2(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_mipi12_avx2(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb12_avx2(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_lsb12_avx2(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb16le12_avx2(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_mipi14_avx2(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb16le14_avx2(std::span<const std::uint8_t> row, std::span<sample> samples);
template <unsigned bits>
void pack_msb_avx2(std::span<const sample> samples, std::span<std::uint8_t> row);
void pack_mipi14_avx2(std::span<const sample> samples, std::span<std::uint8_t> row);
void pack_msb16le14_avx2(std::span<const sample> samples, std::span<std::uint8_t> row);

void unpack_mipi10_neon(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_mipi12_neon(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb12_neon(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_lsb12_neon(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb16le12_neon(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_mipi14_neon(std::span<const std::uint8_t> row, std::span<sample> samples);
void unpack_msb16le14_neon(std::span<const std::uint8_t> row, std::span<sample> samples);
// Unlike pack_msb_neon, whose 16-byte stores reach past the 10 or 14 bytes they gain, each step
// here stores exactly the 24 bytes of 16 samples, so the sample count alone bounds its loop.
void pack_msb12_neon(std::span<const sample> samples, std::span<std::uint8_t> row);
template <unsigned bits>
void pack_msb_neon(std::span<const sample> samples, std::span<std::uint8_t> row);
void pack_mipi14_neon(std::span<const sample> samples, std::span<std::uint8_t> row);
void pack_msb16le14_neon(std::span<const sample> samples, std::span<std::uint8_t> row);

}  // namespace rawformat
