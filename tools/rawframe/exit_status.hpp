#pragma once

// rawframe's exit statuses beside 0, shared by every command.

namespace rawframe {

inline constexpr int failed = 1;
inline constexpr int usage_error = 2;

}  // namespace rawframe
