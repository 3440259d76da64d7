// SPDX-License-Identifier: MIT
// The requests that change a window: its mark, its unmap and its map, and
// what its manager is told of them.
#pragma once

#include "conversation.h"
#include "windows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace stowin {

// The marker says that this tool hid the window, and keeps the window's
// _NET_WM_STATE, which its manager drops when the window is withdrawn. It
// lives and dies with the window, so a recorded id without it names some
// other window.
xcb_void_cookie_t set_marker(const window_info &w, const atoms &a);
xcb_void_cookie_t drop_marker(xcb_window_t window, const atoms &a);

// Unconfirmed, since a window gone meanwhile needs no mark taken off; the
// sync before the run ends makes sure that the next run finds them gone.
void drop_markers(const std::vector<xcb_window_t> &windows, const atoms &a);

// Unmaps the window, and tells its manager too: a minimized window is
// unmapped already, so only the synthetic UnmapNotify that ICCCM asks for
// makes the manager withdraw it. A mapped one gets none, since a manager
// may act on that second notice only once the window is back.
void withdraw(const window_info &w, bool mapped, std::vector<xcb_void_cookie_t> &requests);

// ICCCM's notice that a client has withdrawn the window.
xcb_void_cookie_t withdrawal_notice(const window_info &w);

// EWMH's request to move a client to another desktop.
xcb_void_cookie_t move_to_desktop(const window_info &w, std::uint32_t desktop, const atoms &a);

// Asks the manager to take a minimized client out of that state: a map
// does so under most managers, EWMH's request to drop
// _NET_WM_STATE_HIDDEN under those that ignore the map of a minimized
// client. Unmapped first, for a manager that keeps it mapped, so that the
// map reaches the manager.
void unminimize(const window_info &w, const atoms &a, std::vector<xcb_void_cookie_t> &requests);

// Puts a window that its manager keeps on workspaces by name on the one
// named alone: such a manager adds a workspace on EWMH's request to move.
xcb_void_cookie_t occupy_only(const window_info &w, const std::string &workspace, const atoms &a);

// EWMH's request to drop _NET_WM_STATE_HIDDEN alone.
xcb_void_cookie_t ask_not_hidden(const window_info &w, const atoms &a);

// EWMH's request to bring a client forward: a manager that keeps a
// minimized client mapped takes it out of that state only so.
xcb_void_cookie_t activate(const window_info &w, const atoms &a);

// Puts back the state kept in the marker, then maps the window. Some
// managers leave _NET_WM_STATE_HIDDEN on a window they let go of, and would
// minimize it again on the map: the state is written whole, and deleted
// when none was kept.
void map_as_it_was(const window_info &w, const atoms &a, std::vector<xcb_void_cookie_t> &requests);

} // namespace stowin
