// SPDX-License-Identifier: MIT
// Every message the tool prints, in one place, and the one way they are
// written: after the prefix that they share, in one write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

namespace stowin {

inline constexpr char message_prefix[] = "[stowin] ";

namespace text {

// ---- On standard output ------------------------------------------------------

inline constexpr const char *no_hidden_windows = "No hidden windows\n";
inline constexpr const char *history_cleared = "Cleared hidden windows history\n";
inline constexpr const char *all_restored = "Restored all hidden windows and cleared history\n";
inline constexpr const char *unknown_command = "Unknown command. Use 'stowin help' for usage.\n";

// ---- On standard error -------------------------------------------------------

inline constexpr const char *invalid_window_id = "Invalid window id: %s\n";
inline constexpr const char *no_active_window = "No active window\n";
inline constexpr const char *connection_lost = "Lost the connection to the X server\n";
inline constexpr const char *request_failed = "X request %u on 0x%x failed: %s\n";
inline constexpr const char *cannot_lock_display = "Cannot lock the display\n";
inline constexpr const char *display_busy = "The display is locked by another process\n";
inline constexpr const char *history_unusable = "History file %s is not usable: %s\n";
inline constexpr const char *cannot_create_history = "Cannot create history file %s: %s\n";
inline constexpr const char *cannot_read_history = "Cannot read history file %s: %s\n";
inline constexpr const char *cannot_write_history = "Cannot write history file %s: %s\n";
inline constexpr const char *history_busy = "History file %s is locked by another process\n";
inline constexpr const char *cannot_write_output = "Cannot write to standard output: %s\n";
// Printed without the prefix, as X clients print it.
inline constexpr const char *no_display = "Failed to open X display\n";

// ---- About a window: "Window 0x<id>" and one of these ---------------------------

inline constexpr const char *window_about = "Window 0x%lx%s";
inline constexpr const char *window_hidden = " added to history and hidden\n";
inline constexpr const char *window_hidden_already = " is already hidden\n";
inline constexpr const char *window_shown = " removed from history and shown\n";
inline constexpr const char *window_not_recorded = " was not in hidden history\n";
inline constexpr const char *window_is_root = " is the root window\n";
inline constexpr const char *window_missing = " does not exist\n";
inline constexpr const char *window_gone = " no longer exists\n";
inline constexpr const char *window_not_back = " did not come back; try again\n";
// Shown, but where its manager keeps it: on a desktop out of view.
inline constexpr const char *window_kept_away =
    " is back, on a desktop out of view where the window manager keeps it\n";
inline constexpr const char *window_held =
    " was not hidden: the window manager did not let go of it\n";
inline constexpr const char *window_unanswered =
    " is unmapped, but the window manager is not answering; it stays in the history\n";

} // namespace text

// Written whole from a signal handler, so joined here before the run.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> joined(const char (&a)[A], const char (&b)[B]) {
    std::array<char, A + B - 1> all{};
    for (std::size_t i = 0; i + 1 < A; ++i)
        all[i] = a[i];
    for (std::size_t i = 0; i < B; ++i)
        all[A - 1 + i] = b[i];
    return all;
}
inline constexpr auto server_silent_text =
    joined(message_prefix, "The X server did not answer within 3 s\n");

// Writes the prefix and `text` to `to` in one write, so that no other
// program's output can come between them on a shared terminal.
void say(std::FILE *to, const char *text);

// The same with `format` filled in.
template <class First, class... Rest>
void say(std::FILE *to, const char *format, First first, Rest... rest) {
    int n = std::snprintf(nullptr, 0, format, first, rest...);
    std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::snprintf(line.data(), line.size() + 1, format, first, rest...);
    say(to, line.c_str());
}

} // namespace stowin
