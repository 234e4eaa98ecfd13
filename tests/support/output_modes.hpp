#pragma once

// The permission bits of a command's output, as the frame, the profile, the
// frame's sidecar and the umask make them, in one table that every writing
// command's test runs: a new output gets 0666 less the umask less every group
// and other bit a source lacks; a replaced one keeps its own bits less the
// group and other read bits a source lacks, whatever the umask.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace test_support {

struct output_mode_case {
    unsigned input;
    const char* umask;
    unsigned existing;  // the earlier output's bits, or 0 for none
    unsigned expected;
    unsigned profile = 0;  // the bits of --profile, or 0 for none
    unsigned sidecar = 0;  // the bits of the frame's sidecar, or 0 for none

    bool reads_camera_files() const { return profile != 0 || sidecar != 0; }

    std::string name() const
    {
        return "input " + octal(input) + ", umask " + umask + ", existing " + octal(existing) + ", profile " +
               octal(profile) + ", sidecar " + octal(sidecar);
    }

private:
    static std::string octal(unsigned bits)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", bits);
        return text;
    }
};

inline const output_mode_case output_mode_cases[] = {
    // 0666 & ~umask & the input's bits.
    {0644, "027", 0, 0640},
    {0600, "022", 0, 0600},
    {0644, "022", 0, 0644},
    {0644, "077", 0, 0600},
    {0666, "002", 0, 0664},
    // Its own bits less the read bits the input withholds, whatever the umask.
    {0644, "000", 0600, 0600},
    {0600, "077", 0664, 0620},
    {0664, "000", 0646, 0646},
    // The profile and the sidecar count as the frame does.
    {0644, "022", 0, 0600, 0600},
    {0644, "022", 0, 0600, 0, 0600},
    {0644, "022", 0, 0640, 0, 0640},
    {0666, "000", 0, 0646, 0646, 0666},
    {0666, "000", 0, 0644, 0664, 0646},
    {0644, "000", 0666, 0662, 0644, 0640},
    {0644, "022", 0664, 0620, 0644, 0600},
};

// Lays out `c` for a command that writes `output` from `frame`: the frame's
// bits, the earlier output, the profile at `profile` (a valid one, already
// written) and the sidecar beside the frame. Returns the options that name
// the profile; run the command under umask_wrapper(c).
inline std::vector<std::string> lay_out_mode_case(const output_mode_case& c, const std::filesystem::path& frame,
                                                  const std::filesystem::path& profile,
                                                  const std::filesystem::path& output, const std::string& sidecar_text)
{
    namespace fs = std::filesystem;
    const fs::path sidecar = frame.string() + ".profile";
    fs::remove(output);
    fs::remove(sidecar);
    if (c.existing != 0) {
        write_file(output, {'o', 'l', 'd'});
        fs::permissions(output, fs::perms(c.existing));
    }
    fs::permissions(frame, fs::perms(c.input));
    if (c.sidecar != 0) {
        write_file(sidecar, text_bytes(sidecar_text));
        fs::permissions(sidecar, fs::perms(c.sidecar));
    }
    if (c.profile == 0) {
        return {};
    }
    fs::permissions(profile, fs::perms(c.profile));
    return {"--profile", profile.string()};
}

// The command line that runs a command under the case's umask.
inline std::vector<std::string> umask_wrapper(const output_mode_case& c)
{
    return {"sh", "-c", std::string("umask ") + c.umask + " && exec \"$@\"", "sh"};
}

}  // namespace test_support
