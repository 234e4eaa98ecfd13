#pragma once

// Why something failed, as every layer of the library tells it: what kind
// of failure it is, the system's errno where the system said why, and the
// detail a person is told. Callers decide by the kind and the errno; the
// text is only ever shown, never read back: the tools print message(), the
// Python module raises the exception of the kind with the errno and file.

#include <string>
#include <utility>

#include "frameio/expected.hpp"

namespace frameio {
enum class stream_result;
}

namespace rawframe {

enum class failure_kind {
    // What was given cannot be used: a value, a setting, or a frame that is
    // not what its description says. The message is the detail.
    invalid,
    // The system refused a call, `number` says why: the message is the
    // detail, then ": " and the system's reason, or the reason alone.
    system,
    // A file cannot be used as it stands (another user's object, an output
    // that exists, a read that failed); `number` is the errno closest to it,
    // and the message is the detail alone.
    file,
    // A stop signal, or the caller's interruption check, ended the work.
    interrupted,
};

struct failure {
    failure_kind kind = failure_kind::invalid;
    int number = 0;       // the errno, where there is one
    std::string detail;   // see failure_kind
    std::string path{};   // the file it is about, when there is one
    // What the message is about, before it and ": " when not empty: the
    // option or profile line as the caller names it ("--bits '13'").
    std::string subject{};
};

// The text the tools print of `failed`.
std::string message(const failure& failed);

// The kinds made simply.
failure invalid(std::string detail);
// Invalid, about `subject`: "--frame '0': frames are numbered from 1".
failure invalid_about(std::string subject, std::string detail);
failure system_failure(int number, std::string detail = {}, std::string path = {});
failure file_failure(int number, std::string detail, std::string path = {});
failure interrupted();

// What a stream that did not finish tells: "write error: " and errno's
// reason, "read error", "interrupted", or a sample its output cannot hold.
failure stream_failure(frameio::stream_result result);

// What every fallible function of the library returns.
template <typename T>
using outcome = frameio::expected<T, failure>;

// A failure to return.
inline frameio::unexpected<failure> fail(failure failed) { return frameio::unexpected{std::move(failed)}; }

}  // namespace rawframe
