// SPDX-License-Identifier: MIT
// A command's first batch, and what it learns of each screen: its root, its
// manager, its desktops and the windows on it.
#pragma once

#include "conversation.h"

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
    std::vector<xcb_window_t> tops; // the root's children, when asked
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
    bool manager = false;           // on the run's own screen
    std::vector<xcb_window_t> tops; // the run's own screen's, when asked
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

// What is read of each screen once the first batch is in: its desktops,
// and the `what` of `screen_ask`.
struct screen_reads {
    xcb_get_property_cookie_t desktop, desktops, clients, workspaces;
    xcb_query_tree_cookie_t tree;
};
std::vector<screen_reads> ask_screens(const display_start &d, unsigned what);
void read_screens(display_start &d, unsigned what, const std::vector<screen_reads> &asked);

// The same reads as the lock's, without it, for a command that changes
// nothing: `with` goes out with them.
void read_display(display_start &d, unsigned what, const std::function<void()> &with);

} // namespace stowin
