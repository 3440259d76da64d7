// SPDX-License-Identifier: MIT
// The parts of stowin that need no X server: the history file and the
// window id argument. Kept apart so that tests and fuzzers can call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Same type as X's Window, without pulling Xlib in here.
using window_id = unsigned long;
using history = std::vector<window_id>;

// One id a line in hex; a line may carry white space, a sign or "0x" before
// the digits and anything after them. Empty lines are skipped.
history parse_history(std::string_view text);

// The written form: lowercase hex without prefix, one id a line.
std::string format_history(const history &ids);

// An id is a whole unsigned number in C notation (0x2c, 44 and 054 are the
// same window) that fits in 32 bits; anything else is refused.
std::optional<window_id> parse_window_id(const char *arg);

struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int f) : fd(f) {}
    unique_fd(unique_fd &&other) noexcept : fd(other.fd) { other.fd = -1; }
    unique_fd &operator=(unique_fd &&other) noexcept;
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd();
    explicit operator bool() const { return fd >= 0; }
};

// The history as a run finds it.
enum class history_status {
    ok,
    missing,     // no file yet: an empty history
    untrusted,   // the path cannot hold our history: nothing is read or written
    uncreatable, // could not be made: nothing may change
    unreadable,  // could not be read whole: nothing may change
    busy,        // another process held the lock past the wait
};

enum class intent {
    read,   // a snapshot: the file is only ever replaced whole, so no lock
    change, // under the exclusive lock until the history goes out of scope
    create, // the same, making the file when it is missing
};

struct locked_history {
    std::string path; // the file opened, or the one that failed
    unique_fd file;
    history_status status = history_status::ok;
    int error = 0;        // the system's reason when status is not ok
    std::string unusable; // why, when untrusted
    history ids;
};

inline constexpr const char *history_name = "stowin_hidden_windows";

// Finds, opens, locks and reads this user's history. The shared path
// serves whoever has it or makes it first; a user for whom it is not usable
// keeps the history in `runtime_dir` instead, when that directory is usable,
// and once that file exists it stays theirs. Each place is judged by the
// open itself, so nothing swapped in at the shared path between a look and
// the open can decide it. The lock is waited for at most `lock_wait_ms`.
locked_history open_history(const char *shared, const char *runtime_dir, intent why);
inline constexpr int lock_wait_ms = 5000;

// Prints why the history is unusable: untrusted, uncreatable, unreadable or
// busy. True when the history can be used.
bool usable(const locked_history &h);

// A change of the history in two steps, so that a command can stage it,
// change the windows, and only then commit or give up. Staged, the new ids
// are in a locked file beside the old one, with no name where the file
// system allows, so that a run killed meanwhile leaves nothing; committed,
// that file takes the old one's place in one rename. One given up, or never
// committed, is removed, and the old file stays as it was.
struct staged_history {
    std::string path; // the new file's name while it has one, until it is committed
    unique_fd file;
    history ids;
    staged_history() = default;
    staged_history(staged_history &&other) noexcept;
    staged_history &operator=(staged_history &&other) noexcept;
    staged_history(const staged_history &) = delete;
    ~staged_history();
};

// Writes `ids` to the new file; unset, with the failure reported on
// standard error, when it cannot.
std::optional<staged_history> stage_history(const locked_history &h, const history &ids);

// Puts the staged file in the old one's place; false, reported, when the
// rename fails.
bool commit_history(locked_history &h, staged_history change);

// Both steps at once.
bool replace_history(locked_history &h, const history &ids);
