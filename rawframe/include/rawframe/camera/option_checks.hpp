#pragma once

// Numbers read strictly from option and profile text: CLI11 would also take
// hexadecimal, octal and binary whole numbers.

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

}  // namespace rawframe
