#include "cli/convert_frame.hpp"
#include "cli/run_status.hpp"

int main(int argc, char** argv)
{
    // Only the first argument is used; any others are ignored.
    const char* input_path = argc > 1 ? argv[1] : nullptr;
    return raw12to10::report(raw12to10::convert_frame(input_path));
}
