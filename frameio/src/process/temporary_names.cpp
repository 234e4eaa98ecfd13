/*
 * Builds the fixed part of a temporary name, a dot, the target's name and another dot, and tells
 * whether a text could be the suffix that follows it.
 */
#include "frameio/process/temporary_names.hpp"

#include <algorithm>
#include <cstring>

namespace frameio {

std::size_t temporary_prefix(std::string_view name, char (&into)[NAME_MAX + 1])
{
    // Long names are cut so that dots, suffix and NUL fit into NAME_MAX + 1 bytes.
    const std::size_t kept = std::min(name.size(), std::size_t{NAME_MAX} - 2 - temporary_suffix_length);
    into[0] = '.';
    std::memcpy(into + 1, name.data(), kept);
    into[1 + kept] = '.';
    into[2 + kept] = '\0';
    return 2 + kept;
}

bool is_temporary_suffix(std::string_view suffix)
{
    return suffix.size() == temporary_suffix_length && std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

}  // namespace frameio
