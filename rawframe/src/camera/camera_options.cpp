#include "rawframe/camera/camera_options.hpp"

#include <utility>

#include "camera/profile_file.hpp"

namespace rawframe {

outcome<camera_choices> load_camera_choices(const camera_arguments& arguments, unsigned deepest_bits)
{
    camera_spec profile;
    std::optional<struct stat> profile_status;
    if (!arguments.profile.empty()) {
        // The user named it: opened as the kernel finds it.
        auto read = read_profile_file(arguments.profile, "profile");
        if (!read) {
            return fail(std::move(read.error().why));
        }
        profile_status = read->status;
        const auto values = parse_profile(read->text, arguments.profile);
        if (!values) {
            return fail(values.error());
        }
        profile = read_camera_values(*values);
        // Each of its values must be good, also one an option overrides.
        if (const auto checked = check_each_fact(profile, deepest_bits); !checked) {
            return fail(checked.error());
        }
    }
    auto choices = choose_camera(profile, read_camera_values(arguments.given), deepest_bits);
    if (choices) {
        choices->profile_status = profile_status;
    }
    return choices;
}

}  // namespace rawframe
