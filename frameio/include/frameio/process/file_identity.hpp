#pragma once

// Telling files apart by what they are, not by their names.

#include <sys/stat.h>

namespace frameio {

// Whether two status records are of one file, under whatever names.
inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace frameio
