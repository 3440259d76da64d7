// SPDX-License-Identifier: MIT
// The history and the windows that may carry the mark: what a command on
// the history finds, read under the server's lock when it changes them.
#pragma once

#include "core.h"
#include "display.h"
#include "history.h"
#include "windows.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace stowin {

// What is asked of a window that may carry the mark.
inline constexpr unsigned mark_asks = ask_marker | ask_attributes | ask_wm_state | ask_desktop;

// What a history command finds: the history, the windows it records, and
// the other windows that may carry the mark. A manager puts back on the
// root what it lets go of, and lists its clients, so the roots' children
// and the listed clients, with the recorded ids, hold every marked window
// without a walk through every frame's decorations.
struct survey {
    locked_history file;
    display_start d;
    std::vector<window_info> recorded; // one a record, in the history's order
    // The roots' children, bottom to top, then the listed clients, which
    // are asked a round later.
    std::vector<window_info> others;
    unsigned other_asks = mark_asks; // what the others are asked
    std::unordered_set<xcb_window_t> asked;
};

// A manager may put a window on screen for a moment while it lets go of
// it: fluxbox maps a client it is still taking in after its unmap, then
// withdraws it. A marked window seen on screen under a manager is looked at
// again, asked as before, once the managers have caught up, so that it is
// taken for shown again only when it stays there.
using window_range = std::pair<std::vector<window_info> *, std::size_t>;
void look_again_once_caught_up(const display_start &d, std::initializer_list<window_range> ranges);

// A change (`intent::create`) locks first, then asks for what a snapshot
// of the history records, and reads the history again under its lock: only
// a run of another display can have changed it since. A read takes
// snapshots. The records are asked `record_asks`, the roots' children
// `other_asks`. Unset, reported, when the history or the lock cannot be had.
std::optional<survey> survey_display(intent why, unsigned record_asks,
                                     unsigned other_asks = mark_asks);

// Adds the listed clients not yet asked; where they start. Adding moves
// the others: no pointer into them may be kept across it.
std::size_t add_listed(survey &v);

// Adds the listed clients and sends their asks; where they start.
std::size_t ask_listed(survey &v);

// Marked windows from `from` on that no record names.
std::vector<std::size_t> unrecorded(const survey &v, std::size_t from);

// The records of windows on screen again, which are stale.
std::vector<xcb_window_t> shown_records(const survey &v);

// The last recorded window that is still hidden here, else the topmost
// marked window here that is, among the roots' children, then the listed
// clients, which are asked only then; none when no window is hidden here.
const window_info *last_hidden(survey &v);

} // namespace stowin
