#pragma once

// The space around the values of options and profile lines, which is not
// part of them.

#include <cctype>
#include <string_view>

namespace rawframe {

// `text` without the white space at either end.
inline std::string_view trim(std::string_view text)
{
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace rawframe
