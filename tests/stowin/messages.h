// SPDX-License-Identifier: MIT
// The lines stowin prints, built as the tests expect them, and its listings
// read back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harness {

// A line of a listing: the id, a space, a tab and the name.
std::string window_line(unsigned long id, const std::string &name);

// "[stowin] Window <id>" and how the sentence ends.
std::string message(unsigned long id, std::string_view ending);
inline constexpr const char *added = " added to history and hidden\n";
inline constexpr const char *already = " is already hidden\n";
inline constexpr const char *removed = " removed from history and shown\n";
inline constexpr const char *not_hidden = " was not in hidden history\n";
inline constexpr const char *not_let_go =
    " was not hidden: the window manager did not let go of it\n";
inline constexpr const char *not_answered =
    " is unmapped, but the window manager is not answering; it stays in the history\n";
inline constexpr const char *kept_away =
    " is back, on a desktop out of view where the window manager keeps it\n";
inline constexpr const char *try_again = " did not come back; try again\n";
std::string missing(unsigned long id);     // does not exist
std::string root_window(unsigned long id); // refused, as the root window

inline const std::string restored = "[stowin] Restored all hidden windows and cleared history\n";
inline const std::string no_hidden = "[stowin] No hidden windows\n";
inline const std::string cleared = "[stowin] Cleared hidden windows history\n";
inline const std::string unknown_command =
    "[stowin] Unknown command. Use 'stowin help' for usage.\n";

// What restore prints when it brings back each of `ids`, in order.
template <class Id> std::string restore_output(const std::vector<Id> &ids) {
    std::string text;
    for (Id id : ids)
        text += message(id, removed);
    return text + restored;
}

// The history at `path` refused for `why`, and the runtime directory not
// used instead for `runtime_why`.
std::string history_not_usable(const std::string &path, const std::string &why,
                               const std::string &runtime_why = "XDG_RUNTIME_DIR is not set");

struct listed {
    unsigned long id;
    std::string name;
};

// Splits a listing into its lines; a line that does not parse fails the test.
std::vector<listed> parse_listing(const std::string &text);

} // namespace harness
