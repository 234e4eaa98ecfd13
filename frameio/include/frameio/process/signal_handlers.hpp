#pragma once

#include <span>

namespace frameio {

// Makes `handler` the action of each of `signals` that the caller has not
// left ignored (nohup, a command a shell runs in the background), with all
// of `signals` held back while it runs, so that one handler runs at a time.
void handle_unless_ignored(std::span<const int> signals, void (*handler)(int));

}  // namespace frameio
