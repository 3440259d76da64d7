// SPDX-License-Identifier: MIT
// What the tool prints: window lines made safe for a terminal, its
// messages about a window, and the first failure to write them.
#pragma once

#include "core.h"

#include <string_view>

namespace stowin {

// "0x<id> \t<name>": a name's control characters show as '?'.
void print_window_line(window_id window, std::string_view name);

// Shown, but where its manager keeps it: on a desktop out of view.
inline constexpr const char *kept_away_text =
    " is back, on a desktop out of view where the window manager keeps it\n";

// "[stowin] Window 0x<id><ending>" on standard output.
void print_window_message(window_id id, const char *ending);

// The same on standard error, for what went wrong with a window.
void report_window(window_id id, const char *ending);

// Flushes standard output, and keeps the reason of its first failure.
void flush_output();

// False, reported, when something printed could not be written.
bool output_written();

} // namespace stowin
