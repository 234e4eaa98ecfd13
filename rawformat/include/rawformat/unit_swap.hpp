#pragma once

// Swapping the two bytes of every 16-bit unit of a row. Both packed layouts
// are one bit stream, most significant bit first, cut into 16-bit units
// stored low byte first; TIFF and DNG store the same stream high byte first.
// So a row becomes a DNG row by this swap alone, and back by the same swap.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/export.hpp"

namespace rawformat {

// Writes input's bytes to output with each pair swapped. Both spans have the
// same length, a multiple of 2 (every packed row's is), and are either the
// same bytes (swapping in place) or do not overlap. An odd last byte is left
// unwritten rather than read or written out of bounds. Spans of different
// lengths are refused: the call returns false and touches nothing.
RAWFORMAT_EXPORT bool swap_units(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// A swap with swap_units's contract, its refusal included, and exactly its output.
using unit_swapper = bool (*)(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

struct unit_swap_variant {
    const char* name;
    unit_swapper swap;
    bool (*runs_here)();  // whether this CPU has the instructions it needs
};

// Every variant built into this library, the portable reference first and the
// fastest last, whether or not this CPU can run it.
RAWFORMAT_EXPORT std::span<const unit_swap_variant> unit_swap_variants();

// The fastest variant this CPU can run. Decide once, then call it per row.
RAWFORMAT_EXPORT unit_swap_variant best_unit_swap();

}  // namespace rawformat
