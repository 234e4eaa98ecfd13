#pragma once

// The fixture of raw12to10's tests: the tool as a user runs it, each case in
// a fresh directory of its own. A test program that includes this defines
// RAW12TO10_BUILD_TOOL, the build tree's raw12to10.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "known_frames.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "unprivileged.hpp"

namespace raw12to10_tests {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::process_result;

inline std::string tool_path() { return test_support::tool_path("RAW12TO10_TOOL", RAW12TO10_BUILD_TOOL); }

inline const bytes earlier_output{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

class Raw12to10 : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(work_); }

    // Runs the tool in the working directory with `args`, behind `wrapper`.
    process_result tool(const std::vector<std::string>& args,
                        std::vector<std::string> wrapper = {}) const
    {
        wrapper.push_back(tool_path());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return test_support::run(wrapper, work_);
    }

    // Runs the tool as a user without privileges, since root ignores the
    // permission bits these cases depend on. Files such a user must own are
    // handed over with give_away().
    process_result tool_unprivileged(const std::vector<std::string>& args,
                                     const std::vector<std::string>& wrapper = {}) const
    {
        return test_support::run(unprivileged(args, wrapper), work_);
    }

    // The command line of such a run.
    std::vector<std::string> unprivileged(const std::vector<std::string>& args,
                                          std::vector<std::string> wrapper) const
    {
        const std::vector<std::string> as_user = test_support::as_unprivileged();
        wrapper.insert(wrapper.end(), as_user.begin(), as_user.end());
        wrapper.push_back(unprivileged_tool().string());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return wrapper;
    }

    // The tool such a run executes: as root, a copy in a directory anyone
    // may enter, wherever the build lies.
    fs::path unprivileged_tool() const
    {
        return fs::canonical(test_support::unprivileged_copy(tool_path(), root_ / "raw12to10"));
    }

    fs::path work_file(const char* name) const { return work_ / name; }

public:
    // Temporary files that runs left in `directory`.
    static std::vector<std::string> leftovers(const fs::path& directory)
    {
        return test_support::names_starting_with(directory, ".out.crw.");
    }

protected:

    test_support::scratch_directory scratch_;
    const fs::path root_ = scratch_.path();
    const fs::path work_ = root_ / "work";
};

}  // namespace raw12to10_tests
