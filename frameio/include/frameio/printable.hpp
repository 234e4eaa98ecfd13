#pragma once

// Names as messages show them. A file name may hold any byte but / and NUL,
// and a control character written raw to a terminal can move the cursor,
// retitle the window or hide the rest of the message.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "frameio/utf8.hpp"

namespace frameio {

namespace printable_detail {

// The length of the well-formed UTF-8 sequence of a printable character at
// the start of `text`, or 0: a control character (C0, DEL or C1), a stray
// byte, an overlong form, a surrogate, a code point above U+10FFFF or a
// cut-off sequence.
inline std::size_t printable_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(0) < 0x80) {
        return byte(0) >= 0x20 && byte(0) != 0x7f ? 1 : 0;
    }
    const std::size_t length = utf8_sequence_length(text);
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
    return length == 2 && byte(0) == 0xc2 && byte(1) < 0xa0 ? 0 : length;
}

}  // namespace printable_detail

// Hands `show` the pieces of `name` as shown: every byte that is not part
// of a printable character escaped, \n, \r, \t, \0 or \xHH, and a
// backslash doubled, so that each escape reads one way.
template <typename Show>
void show_printable(std::string_view name, Show show)
{
    while (!name.empty()) {
        const char c = name.front();
        const std::size_t length = printable_detail::printable_length(name);
        if (c == '\\') {
            show(std::string_view("\\\\"));
        } else if (length != 0) {
            show(name.substr(0, length));
            name.remove_prefix(length);
            continue;
        } else if (c == '\n') {
            show(std::string_view("\\n"));
        } else if (c == '\r') {
            show(std::string_view("\\r"));
        } else if (c == '\t') {
            show(std::string_view("\\t"));
        } else if (c == '\0') {
            show(std::string_view("\\0"));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            show(std::string_view(escaped));
        }
        name.remove_prefix(1);
    }
}

// `name` as shown.
inline std::string printable(std::string_view name)
{
    std::string shown;
    show_printable(name, [&](std::string_view piece) { shown.append(piece); });
    return shown;
}

// Writes `name` as shown to `stream`, allocating nothing: raw12to10 links
// no C++ runtime.
inline void print_printable(std::FILE* stream, std::string_view name)
{
    show_printable(name, [&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stream); });
}

}  // namespace frameio
