#pragma once

namespace raw12to10 {

// Every way a run can end. Each maps to one message and one exit status.
enum class run_status {
    converted,
    no_argument,
    open_failed,
    size_unavailable,
    unknown_size,
    input_is_output,
    read_failed,
    write_failed,
};

// Prints the message for `status` on standard output and gives the exit
// status that the process ends with.
int report(run_status status);

}  // namespace raw12to10
