// The parts of stowin that need no X server: the history file and the
// window id argument. Kept apart so that tests and fuzzers can call them.
#pragma once

#include <functional>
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
enum class access {
    ok,
    missing,    // no file yet: an empty history
    untrusted,  // not our own plain file: reads empty and is never written
    unreadable, // could not be read whole: nothing may change
    busy,       // another process held the lock past the wait
};

enum class intent {
    read,   // a snapshot: the file is only ever replaced whole, so no lock
    change, // under the exclusive lock until the history goes out of scope
    create, // the same, making the file when it is missing
};

struct locked_history {
    const char *path = nullptr;
    unique_fd file;
    access status = access::ok;
    int error = 0; // the system's reason when status is not ok
    history ids;
};

// Where this user's history lives. The shared path serves whoever has it
// or makes it first; a user for whom it is not usable keeps the history in
// the runtime directory instead, and once that file exists it stays theirs.
struct history_place {
    std::string path;
    const char *unusable = nullptr; // set: why no path can be used
};
history_place choose_history(const char *shared, const char *runtime_dir);
inline constexpr const char *history_name = "stowin_hidden_windows";

// Opens, locks and reads the history. The lock is waited for at most
// `lock_wait_ms`. `read` false skips the reading, for a command that only
// replaces the history.
locked_history open_history(const char *path, intent why, bool read = true);
inline constexpr int lock_wait_ms = 5000;

// Prints why the history is unusable for a change: unreadable, busy, or
// (when `writing`) untrusted. True when the history can be used.
bool usable(const locked_history &h, bool writing);

// Replaces the history with `ids`: they go to a new locked file beside the
// old one, `ready` runs, and only when it returns true does the new file
// take the old one's place, in one rename. A failure to write is reported
// on standard error; the old file then stays as it was.
enum class replaced { done, failed, cancelled };
replaced replace_history(locked_history &h, const history &ids,
                         const std::function<bool()> &ready = [] { return true; });
