#pragma once

// Telling files apart by what they are, not by their names.

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

namespace frameio {

// Whether two status records are of one file, under whatever names.
inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The length of the directory part of `path`, its final slash included.
inline std::size_t directory_length(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// Follows `name` through its symbolic links to the name of the file they
// lead to, kept relative where the links are, so that no depth of
// directories above it matters. A name that leads to nothing yet is where a
// new file would go. False, with errno set, for a loop or a name too long.
bool follow_links(const char* name, char (&target)[PATH_MAX]);

}  // namespace frameio
