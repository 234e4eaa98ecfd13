#pragma once

// Checks of option values that read the text strictly and never throw: CLI11
// would also take hexadecimal, octal and binary whole numbers, and NaN.

#include <CLI/CLI.hpp>

#include <charconv>
#include <string>

namespace rawframe {

// Whether all of `text` is one number, read into `value`: decimal digits for
// a whole number, no sign for an unsigned one, no space, no base prefix.
template <typename Number>
bool parse_whole(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

// A whole number from `low` to `high`, in decimal digits alone; with
// `even_only`, an even one.
CLI::Validator decimal_in_range(unsigned low, unsigned high, bool even_only = false);

// A finite number above 0, or from 0 when `zero_allowed`.
CLI::Validator finite_not_negative(bool zero_allowed);

// Any text but the empty one, which names no file.
CLI::Validator not_empty();

}  // namespace rawframe
