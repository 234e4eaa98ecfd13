#pragma once

// Runs as a user without privileges, for the cases that depend on
// permission bits, which root ignores: nobody, when the tests run as root.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

namespace test_support {

inline constexpr uid_t unprivileged_id = 65534;

inline bool can_run_unprivileged() { return ::geteuid() != 0 || on_path("setpriv"); }

// What to run a program behind to run it as that user: nothing unless root.
inline std::vector<std::string> as_unprivileged()
{
    if (::geteuid() != 0) {
        return {};
    }
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// The program `tool` as that user may run it: as root, a copy at `copy`, in a
// directory anyone may enter, wherever the build lies; otherwise `tool`
// itself.
inline std::filesystem::path unprivileged_copy(const std::filesystem::path& tool,
                                               const std::filesystem::path& copy)
{
    if (::geteuid() != 0) {
        return tool;
    }
    std::filesystem::copy_file(tool, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// Makes that user the owner of `path` itself, not of what a link leads to.
inline void give_away(const std::filesystem::path& path)
{
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(path.c_str(), unprivileged_id, unprivileged_id), 0) << path;
    }
}

}  // namespace test_support
