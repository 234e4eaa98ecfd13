#pragma once

// The unchecked byte swap and its vector variant, in a file of its own built
// for its instruction set. Only unit_swap.cpp calls them, after checking the
// spans (and, for the variant, asking cpu_dispatch.hpp), so that they need
// not check anything themselves.

#include <cstdint>
#include <span>

namespace rawformat {

// swap_units's loop, for spans already checked; the variant's tail too.
void swap_unit_pairs(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

void swap_units_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace rawformat
