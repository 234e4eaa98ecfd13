// The output written to a hidden temporary file beside where it goes, and
// renamed over it once whole.

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/output_file.hpp"
#include "frameio/process/temporary_names.hpp"
#include "live_outputs.hpp"

namespace frameio {

namespace {

// Fills exactly temporary_suffix_length characters and writes no terminating NUL, which is left to
// the caller.
void random_suffix(char* suffix)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Shared by the threads of a process, so two that fall back at once still draw different
    // values; the process id keeps processes apart.
    static std::atomic<std::uint64_t> attempts{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // Without the kernel's randomness, exclusive creation still keeps
        // names apart; retries just become likelier.
        bits = (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 32) ^
               (attempts++ * 0x9e3779b97f4a7c15u);
    }
    for (std::size_t i = 0; i < temporary_suffix_length; ++i) {
        // The closing NUL in letters is not counted, which leaves 62 characters. Each turn takes
        // one base-62 digit off bits: 125 gives 'B' (125 % 62 = 1), then 'C' (125 / 62 = 2).
        suffix[i] = letters[bits % (sizeof letters - 1)];
        bits /= sizeof letters - 1;
    }
}

}  // namespace

int output_file::make_temporary(int directory, const char* name, mode_t mode)
{
    char* suffix = temporary_.name + temporary_prefix(name, temporary_.name);
    suffix[temporary_suffix_length] = '\0';
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        random_suffix(suffix);
        // Marked before the file is created, so that a stop signal arriving right after the
        // creation already finds the name recorded.
        live_outputs::mark(slot_, directory, temporary_.name);
        temporary_.fd = unique_fd(
            ::openat(directory, temporary_.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (temporary_.fd) {
            temporary_.live = true;
            return ::fstat(temporary_.fd.get(), &temporary_.status) == 0 ? 0 : errno;
        }
        const int error = errno;
        live_outputs::unmark(slot_);
        // Only a name already taken is worth another suffix; any other error is returned at once.
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

int output_file::move_into_place()
{
    // Closed before the rename, since an error reported only at close must leave the old target in
    // place.
    if (!temporary_.fd.close()) {
        return errno;
    }
    struct stat now {};
    // With target_checked_, the name must still lead to the file seen earlier; one removed or
    // swapped meanwhile gives ESTALE.
    if (target_checked_ && (::fstatat(target_.directory, target_.name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                            !same_file(now, existing_->status))) {
        return ESTALE;
    }
    const int moved = replace_ ? ::renameat(target_.directory, temporary_.name, target_.directory, target_.name)
                               : ::renameat2(target_.directory, temporary_.name, target_.directory, target_.name,
                                             RENAME_NOREPLACE);
    if (moved == 0) {
        // Unmarked only after the rename: until then a stop must still find the temporary.
        live_outputs::unmark(slot_);
        temporary_.live = false;
        return 0;
    }
    // Replacing can be refused where writing is allowed: another user's file
    // in a sticky directory, a file mounted over.
    const int error = errno;
    if (existing_ && fall_back_in_place_ && (error == EPERM || error == EBUSY || error == EXDEV)) {
        return copy_into_existing();
    }
    return error;
}

}  // namespace frameio
