#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "frameio/utf8.hpp"

namespace rawframe {

// `text` as a JSON string literal, quotes included. Each byte that is not
// part of well-formed UTF-8 becomes U+FFFD, the replacement character, so
// that the literal is always valid JSON.
inline std::string json_string(std::string_view text)
{
    std::string quoted = "\"";
    while (!text.empty()) {
        const char c = text.front();
        const std::size_t length = frameio::utf8_sequence_length(text);
        if (length == 0) {
            quoted += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return quoted + "\"";
}

}  // namespace rawframe
