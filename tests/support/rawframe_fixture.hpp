#pragma once

// The fixtures of rawframe's tests: the tool as a user runs it, each case in
// a fresh directory of its own. A test program that includes this defines
// RAWFRAME_BUILD_TOOL and RAW12TO10_BUILD_TOOL, the build tree's tools.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "known_frames.hpp"
#include "layout_model.hpp"
#include "process.hpp"
#include "rawformat/frame_geometry.hpp"
#include "test_files.hpp"
#include "unprivileged.hpp"

namespace rawframe_tests {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::process_result;

inline std::string rawframe_path() { return test_support::tool_path("RAWFRAME_TOOL", RAWFRAME_BUILD_TOOL); }
inline std::string raw12to10_path() { return test_support::tool_path("RAW12TO10_TOOL", RAW12TO10_BUILD_TOOL); }

// A whole frame of `bits`-bit samples, every sample `fill` except the first
// few, which are `first`.
inline bytes frame_of(const rawformat::frame_geometry& geometry, unsigned bits, std::uint16_t fill,
                      const std::vector<std::uint16_t>& first = {})
{
    const std::size_t samples = std::size_t{geometry.width} * geometry.height;
    std::vector<std::uint16_t> values(samples, fill);
    std::copy(first.begin(), first.end(), values.begin());
    return layout_model::pack(values, bits);
}

class Rawframe : public ::testing::Test {
protected:
    // rawframe with `args`, behind `wrapper`, started without the standard
    // descriptors in `closed`.
    std::vector<std::string> command(const std::vector<std::string>& args,
                                     std::vector<std::string> wrapper = {}) const
    {
        wrapper.push_back(rawframe_path());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return wrapper;
    }

    process_result rawframe(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {},
                            const std::vector<int>& closed = {}) const
    {
        return test_support::finish(test_support::start(command(args, wrapper), dir_, closed));
    }

    // rawframe run as a user without privileges (root ignores the permission
    // bits these cases depend on), from a copy anyone may run.
    process_result rawframe_unprivileged(const std::vector<std::string>& args,
                                         const std::vector<std::string>& limits = {}) const
    {
        std::vector<std::string> wrapper = test_support::as_unprivileged();
        // An installed shared build finds its library beside its own place.
        const std::string library_path =
            "LD_LIBRARY_PATH=" + (fs::path(rawframe_path()).parent_path().parent_path() / "lib").string();
        const std::string tool = test_support::unprivileged_copy(rawframe_path(), dir_ / "rawframe-copy").string();
        wrapper.insert(wrapper.end(), {"env", "ASAN_OPTIONS=detect_leaks=0", library_path});
        wrapper.insert(wrapper.end(), limits.begin(), limits.end());
        wrapper.push_back(tool);
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return test_support::run(wrapper, dir_);
    }

    // Waits up to 20 s for `ready`.
    template <typename Condition>
    static bool wait_for(Condition ready)
    {
        return test_support::wait_for(ready, std::chrono::seconds(20));
    }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // rawframe with `args`, its reads of frame.raw slowed, sent `signal` once
    // its temporary file stands: it must die by the signal, leaving neither
    // that file nor `output`.
    void expect_signal_leaves_nothing(const std::vector<std::string>& args, int signal,
                                      const std::string& output) const
    {
        const test_support::started_process tracer = test_support::start(
            command(args, test_support::traced({"-P", "frame.raw", "-e", "inject=read,pread64:delay_enter=50000"})), dir_);
        EXPECT_TRUE(wait_for([&] { return !hidden_files(dir_).empty(); }));
        EXPECT_TRUE(test_support::signal_process(test_support::first_child(tracer.pid), signal));
        const process_result result = test_support::finish(tracer);
        EXPECT_EQ(result.killed_by, signal) << result.exit_status << " " << result.errors;
        EXPECT_TRUE(hidden_files(dir_).empty()) << ::testing::PrintToString(hidden_files(dir_));
        EXPECT_FALSE(fs::exists(file(output)));
        for (const std::string& left : hidden_files(dir_)) {
            fs::remove(file(left));  // so that the next round waits for its own
        }
    }

    // Names of files in `directory` that start with a dot: temporary files.
    static std::vector<std::string> hidden_files(const fs::path& directory)
    {
        return test_support::names_starting_with(directory, ".");
    }

    test_support::scratch_directory scratch_;
    const fs::path dir_ = scratch_.path();
};

class RawframeConvert : public Rawframe {
protected:
    void SetUp() override { fs::create_directory(out_); }
    const fs::path out_ = dir_ / "out";
};

}  // namespace rawframe_tests
