#include "cli/convert_frame.hpp"
#include "cli/run_status.hpp"
#include "frameio/process/standard_descriptors.hpp"

int main(int argc, char** argv)
{
    // Before anything is opened, so that no file can take a standard
    // descriptor's number and receive the messages.
    if (!frameio::ensure_standard_descriptors()) {
        return raw12to10::report(raw12to10::run_status::open_failed);
    }
    // Only the first argument is used; any others are ignored.
    const char* input_path = argc > 1 ? argv[1] : nullptr;
    return raw12to10::report(raw12to10::convert_frame(input_path));
}
