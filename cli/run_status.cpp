#include "cli/run_status.hpp"

#include <cstdio>

namespace raw12to10 {

namespace {

struct outcome {
    run_status status;
    const char* message;
    int exit_status;
};

// The one table from how a run ended to what the user sees. Some messages end
// the line and some do not; scripts compare them byte for byte. The leading
// newline of the I/O errors ends the open "processing" line.
constexpr outcome outcomes[] = {
    {run_status::converted, "", 0},
    {run_status::no_argument, "filename expected", 1},
    {run_status::open_failed, "error 1", 1},
    {run_status::size_unavailable, "file not exist\n", 2},
    {run_status::unknown_size, "file is unknown\n", 3},
    {run_status::input_is_output, "input is the output file\n", 1},
    {run_status::read_failed, "\nread error\n", 4},
    {run_status::write_failed, "\nwrite error\n", 4},
};

}  // namespace

int report(run_status status)
{
    for (const outcome& entry : outcomes) {
        if (entry.status == status) {
            std::printf("%s", entry.message);
            std::fflush(stdout);
            return entry.exit_status;
        }
    }
    return 1;  // unreachable: every status has a row
}

}  // namespace raw12to10
