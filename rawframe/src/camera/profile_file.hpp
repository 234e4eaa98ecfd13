#pragma once

// Reading a profile's or a sidecar's file, which may be any file the user
// can name, or for a sidecar one anyone who may write the frame's directory
// could plant.

#include <sys/stat.h>

#include <string>

#include "frameio/expected.hpp"
#include "frameio/process/trusted_names.hpp"
#include "rawframe/failure.hpp"

namespace rawframe {

// A profile's text, and the status of the file it came from.
struct profile_file {
    std::string text;
    struct stat status {};
};

// Why a profile was not read, and whether the file, or a link on the way to
// it, is another user's.
struct profile_refusal {
    failure why;
    frameio::foreign_object foreign = frameio::foreign_object::none;
};

// The text of the profile at `path`, `what` in messages ("profile"): looked
// at before it is opened, so that what is not a regular file is refused
// without waiting on it or taking it as a terminal; refused when longer than
// 64 KiB. With `trusted`, only their file, through their links.
frameio::expected<profile_file, profile_refusal> read_profile_file(const std::string& path, const char* what,
                                                                   const frameio::trusted_owners* trusted = nullptr);

}  // namespace rawframe
