#pragma once

// What the ways of writing an output share about their open descriptors.

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

namespace frameio {

// The file an open descriptor is, by the name the kernel gives it: a path
// that never needs a link of ours resolved.
struct descriptor_path {
    explicit descriptor_path(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

inline int clear_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1 ? 0 : errno;
}

// Takes the lock that keeps runs writing one file in place apart. Another
// run holding it is waited for, but not forever: a reader of the file may
// hold it too.
int lock_exclusively(int fd);

}  // namespace frameio
