#pragma once

// Hidden temporary files beside their destinations, renamed into place once
// complete. Their names are kept where a signal handler can reach them, so
// that a run ended by a signal removes them too.

#include <cstddef>
#include <filesystem>

#include "frameio/file_io.hpp"

namespace rawframe {

// As many temporary files as may exist at once in one run.
inline constexpr std::size_t max_live_temporaries = 1024;

class temporary_file {
public:
    // Creates `.NAME.XXXXXX` beside `destination`, with the mode a new file
    // gets under the umask. On failure, fd() is negative and error() says why.
    explicit temporary_file(const std::filesystem::path& destination);
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    // Removes the file unless it was moved into place.
    ~temporary_file();

    int fd() const { return fd_.get(); }
    int error() const { return error_; }
    // Closes the file; false if what was written did not reach it.
    bool close() { return fd_.close(); }
    // Renames the file to `destination`; when `replace` is false, an existing
    // destination is kept and the rename fails with EEXIST. 0 on success,
    // otherwise the error number.
    int move_to(const std::filesystem::path& destination, bool replace);

private:
    std::size_t slot_;
    frameio::unique_fd fd_;
    int error_ = 0;
};

// Removes every temporary file not yet moved into place. Safe to call from a
// signal handler.
void remove_live_temporaries();

}  // namespace rawframe
