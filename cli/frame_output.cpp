#include "cli/frame_output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace raw12to10 {

namespace {

// What a signal handler must undo before the process dies. Plain static
// storage, since the handler may only make async-signal-safe calls.
enum cleanup : int { nothing, remove_temporary, empty_in_place };
volatile sig_atomic_t pending_cleanup = nothing;
char temporary_path[PATH_MAX];
int in_place_fd = -1;

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void undo_pending()
{
    if (pending_cleanup == remove_temporary) {
        ::unlink(temporary_path);
    } else if (pending_cleanup == empty_in_place) {
        // Empty, never partial: a reader can tell an empty file from a frame.
        (void)::ftruncate(in_place_fd, 0);
    }
    pending_cleanup = nothing;
}

extern "C" void undo_and_die(int signal)
{
    undo_pending();
    // Dies by the same signal, so that a calling shell sees what happened.
    // The signal is blocked in its handler, so it lands on return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t fatal_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : fatal_signals) {
        sigaddset(&set, signal);
    }
    return set;
}

void install_handlers()
{
    struct sigaction action {};
    action.sa_handler = undo_and_die;
    action.sa_mask = fatal_signal_set();  // one cleanup at a time
    for (const int signal : fatal_signals) {
        ::sigaction(signal, &action, nullptr);
    }
}

// Holds the fatal signals back while the cleanup state changes, so that a
// handler never sees a file that exists but is not yet recorded.
class signals_held {
public:
    signals_held()
    {
        const sigset_t set = fatal_signal_set();
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool copy_path(char (&to)[PATH_MAX], const char* from)
{
    const std::size_t length = std::strlen(from);
    if (length >= sizeof to) {
        return false;
    }
    std::memcpy(to, from, length + 1);
    return true;
}

// The path of the regular file that `name` leads to, if it is still the file
// that was opened: `name` itself, or where its symbolic links end.
bool find_target(const char* name, const struct stat& opened, char (&target)[PATH_MAX])
{
    struct stat named {};
    if (::lstat(name, &named) != 0) {
        return false;
    }
    if (S_ISLNK(named.st_mode)) {
        if (::realpath(name, target) == nullptr || ::stat(target, &named) != 0) {
            return false;
        }
    } else if (!copy_path(target, name)) {
        return false;
    }
    return same_file(named, opened);
}

// A mkostemp template for a hidden file in the directory of `target`. The
// name is short and fixed, so any target name that fits fits it too.
bool temporary_template(const char (&target)[PATH_MAX], char (&path)[PATH_MAX])
{
    constexpr char hidden_name[] = ".raw12to10.XXXXXX";
    const char* slash = std::strrchr(target, '/');
    const std::size_t directory = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
    if (directory + sizeof hidden_name > sizeof path) {
        return false;
    }
    std::memcpy(path, target, directory);
    std::memcpy(path + directory, hidden_name, sizeof hidden_name);
    return true;
}

char target_path[PATH_MAX];

}  // namespace

bool frame_output::begin(const char* name, const struct stat& existing_status)
{
    if (!S_ISREG(existing_status.st_mode)) {
        return true;
    }
    install_handlers();
    if (find_target(name, existing_status, target_path)) {
        const signals_held held;
        if (temporary_template(target_path, temporary_path)) {
            temporary_ = frameio::unique_fd(::mkostemp(temporary_path, O_CLOEXEC));
        }
        if (temporary_) {
            pending_cleanup = remove_temporary;
            // The new frame takes the place of the old one with its access
            // rights; ownership follows where the user may give it.
            (void)::fchmod(temporary_.get(), existing_status.st_mode & 07777);
            (void)::fchown(temporary_.get(), existing_status.st_uid, existing_status.st_gid);
            return true;
        }
    }
    const signals_held held;
    if (::ftruncate(existing_.get(), 0) != 0) {
        return false;
    }
    in_place_fd = existing_.get();
    pending_cleanup = empty_in_place;
    return true;
}

bool frame_output::commit()
{
    const bool replacing = static_cast<bool>(temporary_);
    if (replacing) {
        if (!temporary_.close()) {
            return false;
        }
    } else if (pending_cleanup == empty_in_place && ::fdatasync(existing_.get()) != 0) {
        // Written in place, the frame must be known whole while it can still
        // be emptied.
        return false;
    }
    {
        const signals_held held;
        if (replacing && ::rename(temporary_path, target_path) != 0) {
            return false;
        }
        pending_cleanup = nothing;
    }
    committed_ = true;
    // The out.crw that a rename replaced was never written, so only the
    // close of one written directly can report a lost write.
    return existing_.close() || replacing;
}

frame_output::~frame_output()
{
    if (!committed_) {
        const signals_held held;
        undo_pending();
    }
}

}  // namespace raw12to10
