/*
 * Resolves the symbolic links a path ends in by rewriting target after each readlink, until it
 * names something that is not a link or does not exist. On failure errno is set and target may be
 * partly resolved.
 */
#include "frameio/process/file_identity.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace frameio {

bool follow_links(const char* name, char (&target)[PATH_MAX])
{
    const std::size_t length = std::strlen(name);
    if (length >= sizeof target) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(target, name, length + 1);
    for (int links = 0; links < 40; ++links) {
        char link[PATH_MAX];
        const ssize_t read = ::readlink(target, link, sizeof link);
        if (read < 0) {
            // Not a link, or a link to nothing yet.
            return errno == EINVAL || errno == ENOENT;
        }
        const std::size_t kept = link[0] == '/' ? 0 : directory_length(target);
        // readlink neither terminates its result nor reports truncation; a link that fills all
        // PATH_MAX bytes is refused here too.
        if (kept + static_cast<std::size_t>(read) >= sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(target + kept, link, static_cast<std::size_t>(read));
        target[kept + static_cast<std::size_t>(read)] = '\0';
    }
    errno = ELOOP;
    return false;
}

}  // namespace frameio
