#pragma once

#include <filesystem>
#include <string>

namespace rawframe {

// A mkstemp template for a hidden file beside `destination`, in the same
// directory so that renaming it into place is atomic.
inline std::string temporary_template(const std::filesystem::path& destination)
{
    std::string name = destination.parent_path().string();
    if (!name.empty()) {
        name += '/';
    }
    name += '.';
    name += destination.filename().string();
    name += ".XXXXXX";
    return name;
}

}  // namespace rawframe
