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

// The history as stored; a missing, unreadable or untrusted file reads empty.
history read_history(const char *path);

// A history opened for a change: held under the exclusive lock until it
// goes out of scope, so overlapping runs cannot undo each other's change.
struct locked_history {
    const char *path = nullptr;
    unique_fd file;
    int open_error = 0; // why `file` is closed
    std::string text;   // the file's bytes as last read or written
    history ids;
};

locked_history lock_history(const char *path, bool create);

// Rewrites the file with `ids`; a failure is reported on standard error.
bool store(locked_history &h, const history &ids);

enum class change { made, none, failed };

change add_to_history(const char *path, window_id id);
change remove_from_history(const char *path, window_id id);
