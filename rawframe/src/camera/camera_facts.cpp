/*
 * Looks up the four 2 x 2 colour filter patterns in one constant table, giving a pattern's site
 * colours or name, or the pattern a name stands for. A new pattern needs a row there, as
 * entry_of() relies on finding one.
 */
#include "rawframe/camera/camera_facts.hpp"

#include <algorithm>
#include <cctype>

namespace rawframe {

namespace {

struct cfa_entry {
    cfa_pattern pattern;
    std::string_view name;
    // By site, row by row: 0 red, 1 green, 2 blue.
    std::array<std::uint8_t, 4> colours;
};

constexpr std::array<cfa_entry, 4> cfa_table{{
    {cfa_pattern::rggb, "RGGB", {0, 1, 1, 2}},
    {cfa_pattern::bggr, "BGGR", {2, 1, 1, 0}},
    {cfa_pattern::grbg, "GRBG", {1, 0, 2, 1}},
    {cfa_pattern::gbrg, "GBRG", {1, 2, 0, 1}},
}};

const cfa_entry& entry_of(cfa_pattern pattern)
{
    return *std::find_if(cfa_table.begin(), cfa_table.end(),
                         [&](const cfa_entry& entry) { return entry.pattern == pattern; });
}

}  // namespace

std::array<std::uint8_t, 4> cfa_colours(cfa_pattern pattern) { return entry_of(pattern).colours; }

std::string_view cfa_name(cfa_pattern pattern) { return entry_of(pattern).name; }

std::optional<cfa_pattern> parse_cfa(std::string_view name)
{
    for (const cfa_entry& entry : cfa_table) {
        // Only the input is upper-cased, so "rggb" matches as long as the table's names stay in
        // capitals.
        if (name.size() == entry.name.size() &&
            std::equal(name.begin(), name.end(), entry.name.begin(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; })) {
            return entry.pattern;
        }
    }
    return std::nullopt;
}

}  // namespace rawframe
