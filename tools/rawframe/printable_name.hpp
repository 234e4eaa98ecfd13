#pragma once

// Names as messages show them. A file name may hold any byte but / and NUL,
// and a control character written raw to a terminal can move the cursor,
// retitle the window or hide the rest of the message.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace rawframe {

namespace printable_detail {

// The length of the well-formed UTF-8 sequence of a printable character at
// the start of `text`, or 0: a control character (C0, DEL or C1), a stray
// byte, an overlong form, a surrogate, a code point above U+10FFFF or a
// cut-off sequence.
inline std::size_t printable_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xbf;
    if (lead == 0xc2) {
        length = 2;
        low = 0xa0;  // U+0080 to U+009F are the C1 controls
    } else if (lead > 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

}  // namespace printable_detail

// `name` with every byte that is not part of a printable character escaped:
// \n, \r, \t, \0 or \xHH, and a backslash doubled, so that each escape
// reads one way.
inline std::string printable(std::string_view name)
{
    std::string shown;
    while (!name.empty()) {
        const char c = name.front();
        const std::size_t length = printable_detail::printable_length(name);
        if (c == '\\') {
            shown += "\\\\";
        } else if (length != 0) {
            shown.append(name.substr(0, length));
            name.remove_prefix(length);
            continue;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\0') {
            shown += "\\0";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            shown += escaped;
        }
        name.remove_prefix(1);
    }
    return shown;
}

}  // namespace rawframe
