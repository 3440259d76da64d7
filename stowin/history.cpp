// SPDX-License-Identifier: MIT
// The history's file, found where this variant keeps it, and its ids.
#include "history.h"

#include "conversation.h"
#include "history_path.h"

#include <algorithm>
#include <cstdlib>

namespace stowin {

bool contains(const history &ids, window_id id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

history without(history ids, const std::vector<xcb_window_t> &windows) {
    std::erase_if(ids, [&](window_id id) {
        return std::find(windows.begin(), windows.end(), id) != windows.end();
    });
    return ids;
}

locked_history find_history(intent why) {
    return open_history(hidden_file, std::getenv("XDG_RUNTIME_DIR"), why);
}

// Waiting for another process's lock on the file is no silence of the
// server.
std::optional<locked_history> open_or_create() {
    pause_watch();
    locked_history file = find_history(intent::create);
    resume_watch();
    if (!usable(file))
        return std::nullopt;
    return file;
}

} // namespace stowin
