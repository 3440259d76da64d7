// SPDX-License-Identifier: MIT
// A command's first batch, what it learns of each screen, and the lock on
// the server that every change takes before it reads or changes a window.
#pragma once

#include "conversation.h"
#include "core.h"
#include "windows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stowin {

// One screen of the server: its root, its manager, and what is read of it.
struct screen_view {
    xcb_window_t root = XCB_NONE;
    bool manager = false;
    history tops; // the root's children, when asked
    // Read under the lock.
    std::optional<std::uint32_t> current_desktop;
    std::optional<std::uint32_t> desktops; // _NET_NUMBER_OF_DESKTOPS
    // The workspaces' names, where a manager keeps its own record of a
    // window's workspaces by name.
    std::vector<std::string> workspaces;
    std::vector<xcb_window_t> clients; // _NET_CLIENT_LIST, when asked
};

// The first batch of a command: the atoms, and whether a manager runs on
// each screen. The run's own screen's answers are also kept apart, for the
// listing. Requests sent just before it go out with it.
struct display_start {
    atoms a;
    bool manager = false; // on the run's own screen
    history tops;         // the run's own screen's, when asked
    std::vector<screen_view> screens;
    bool any_manager = false;

    // The screen whose root is `root`; the run's own when none is.
    const screen_view &screen_of(xcb_window_t root) const;
};

// What is asked of every screen in the first batch, or under the lock.
enum screen_ask : unsigned {
    ask_tops = 1,         // the root's children
    ask_client_lists = 2, // _NET_CLIENT_LIST, under the lock
};

display_start start_display(unsigned what = 0);

// Two runs on one server must never interleave their changes to it, even
// when the history file is deleted under them and each locks a file of its
// own; and no run may stall another client of the server. So the lock is a
// queue on the server, kept without a grab: each run appends its own
// window to a list on the first screen's root and reads the list back in
// the same write, and waits, by events, for the runs whose windows come
// before its own to end. The server destroys a run's window when the run
// ends or dies, so a killed run holds no one up.
//
// `under_lock` sends what the run must read under the lock; it goes out
// with the lock's own requests, and once more after a wait, then after the
// screens' `what` are read again, the roots' children among them when
// `ask_tops` says that it uses them. Its answers are the caller's to
// collect. Waits at most as long as for the history's lock. False,
// reported, when the lock was not taken.
bool lock_display(display_start &d, unsigned what, const std::function<void()> &under_lock = {});

// The same reads without the lock, for a command that changes nothing:
// `with` goes out with them.
void read_display(display_start &d, unsigned what, const std::function<void()> &with);

// Lets the next run go once what was sent before has been carried out:
// sent with a command's last requests, so that it costs no round of its
// own; the run's end sends it when the command did not.
void release_display();

} // namespace stowin
