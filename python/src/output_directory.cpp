/*
 * Opens the working directory, as a descriptor for lookups only, when the output's name is
 * relative; an absolute name needs none, since lookups from a directory descriptor ignore it.
 */
#include "output_directory.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "failures.hpp"

namespace rawformat_python {

output_directory::output_directory(const std::string& name, const py::handle& path)
{
    if (name.starts_with('/')) {
        return;
    }
    opened_ = frameio::unique_fd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened_) {
        // Kept at once, before a later call can change errno.
        const int number = errno;
        throw_os_error(number, std::strerror(number), path);
    }
}

int output_directory::fd() const { return opened_ ? opened_.get() : AT_FDCWD; }

}  // namespace rawformat_python
