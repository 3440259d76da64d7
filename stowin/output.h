// SPDX-License-Identifier: MIT
// What the tool prints: window lines made safe for a terminal, its
// messages about a window, and the first failure to write them.
#pragma once

#include "core.h"

#include <string_view>

namespace stowin {

// "0x<id> \t<name>": a name's control characters show as '?'.
void print_window_line(window_id window, std::string_view name);

// "[stowin] Window 0x<id><ending>" on standard output; the endings are
// in messages.h.
void print_window_message(window_id id, const char *ending);

// The same on standard error, for what went wrong with a window.
void report_window(window_id id, const char *ending);

// False, reported, when something printed could not be written.
bool output_written();

} // namespace stowin
