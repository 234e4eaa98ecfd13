// What messages say after a name that could not be used: apart from the
// walk itself, so that raw12to10, which tells its own messages, links no
// C++ string code.

#include <cstring>
#include <string>

#include "frameio/process/trusted_names.hpp"

namespace frameio {

std::string after_name(const name_error& error)
{
    if (error.foreign != foreign_object::none) {
        return std::string(" ") + foreign_refusal(error.foreign);
    }
    return std::string(": ") + std::strerror(error.number);
}

}  // namespace frameio
