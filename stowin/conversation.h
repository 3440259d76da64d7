// SPDX-License-Identifier: MIT
// The X conversation: the connection and its watchdog, replies, long
// batches paced, changes confirmed, and the atoms and properties that
// every command reads.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stowin {

// The run's one connection, and the root of its screen.
extern xcb_connection_t *conn;
extern xcb_window_t root;

// Connects, with the watchdog armed first, so that even the setup is
// bounded. False, reported, when there is no display.
bool open_connection();

// Syncs what was sent unconfirmed, so that the next run sees it done, and
// closes. False when the connection was lost.
bool close_connection();

// Every step sends all of its requests, then collects the replies, so a
// command costs a few round trips however many windows it touches.

struct c_free {
    void operator()(void *p) const { std::free(p); }
};
template <class T> using reply = std::unique_ptr<T, c_free>;

// A server that sends nothing for a few seconds ends the run, as a kill
// would. Any reply or event counts as life, and so does the start of a wait,
// a reply waiting unread, a request of ours the server read, and a stop of
// the run itself, after which the bound starts afresh.
void server_answered();

// A wait that is not for the server (another process's lock) is no
// silence: the watchdog is off until it is resumed.
void pause_watch();
void resume_watch();

// Turns a cookie into its reply; a rejected query is an empty answer.
template <class Reply, class Cookie>
reply<Reply> collect(Reply *(*get)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                     Cookie cookie) {
    server_answered();
    xcb_generic_error_t *error = nullptr;
    reply<Reply> answer(get(conn, cookie, &error));
    std::free(error);
    server_answered();
    return answer;
}

// Counts `requests` just sent in a long batch of changes, and keeps the
// watchdog fed while the server works through them.
void note_sent(unsigned requests = 1);

// False, reported once, when the connection is lost.
bool check_connection();

// Flushes, then waits until the server sends something or `deadline`
// passes; false once it has. Events already read in are the caller's to
// take first, with xcb_poll_for_event.
bool await_input(std::chrono::steady_clock::time_point deadline);

// Waits until the server has answered `requests` (one sync for them all) and
// reports each one it rejected, but for those on a window that no longer
// exists, which only fail to take effect. `took`, when given, says which
// took effect.
bool confirm(const std::vector<xcb_void_cookie_t> &requests, std::vector<bool> *took = nullptr);

// A request that `confirm` checked found the window gone.
bool vanished(xcb_window_t window);

// Requests whose errors nobody waits for; the run syncs before it ends.
void leave_unconfirmed(const std::vector<xcb_void_cookie_t> &requests);
// Something was sent that the run must sync for before it ends.
void expect_sync();
// Syncs now what was sent unconfirmed, if anything was.
void sync_now();

// ---- Atoms ----------------------------------------------------------------

// The states a client may ask its manager for: EWMH's, less HIDDEN and
// FOCUSED, which the manager alone sets.
inline constexpr const char *client_state_names[] = {
    "_NET_WM_STATE_MODAL",          "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_SHADED",         "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",     "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_ABOVE",          "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_DEMANDS_ATTENTION",
};
inline constexpr std::size_t client_state_count = std::size(client_state_names);

struct atoms {
    xcb_atom_t net_wm_name = XCB_NONE;
    xcb_atom_t wm_name = XCB_NONE;
    xcb_atom_t hidden = XCB_NONE; // the marker on a window this tool hid
    xcb_atom_t atom = XCB_NONE;
    xcb_atom_t wm_state = XCB_NONE;
    xcb_atom_t net_wm_state = XCB_NONE;
    xcb_atom_t net_wm_state_hidden = XCB_NONE;
    xcb_atom_t net_active_window = XCB_NONE;
    xcb_atom_t net_supporting_wm_check = XCB_NONE;
    xcb_atom_t net_client_list = XCB_NONE;
    xcb_atom_t net_current_desktop = XCB_NONE;
    xcb_atom_t net_wm_desktop = XCB_NONE;
    xcb_atom_t net_number_of_desktops = XCB_NONE;
    xcb_atom_t display_lock = XCB_NONE; // the server's lock, a queue of runs
    xcb_atom_t display_changes = XCB_NONE; // a count that every committed change raises
    // A manager's own record of the workspaces a window lives on; XCB_NONE
    // while no manager on the server has named it.
    xcb_atom_t wm_occupation = XCB_NONE;
    xcb_atom_t wm_workspaces = XCB_NONE; // the names of that manager's workspaces
    // XCB_NONE for a state no client on the server has named yet.
    std::array<xcb_atom_t, client_state_count> client_states{};
};

// Looked up by name on every run, sent with the first batch of a command:
// the named ones, the client states and the manager's record.
inline constexpr std::size_t named_atom_count = 15;
using atom_cookies =
    std::array<xcb_intern_atom_cookie_t, named_atom_count + client_state_count + 2>;
atom_cookies ask_atoms();
atoms collect_atoms(const atom_cookies &cookies);

// ---- Properties -------------------------------------------------------------

// Another client may make any property huge, so each is read at most
// `units` (4-byte units) long: a bound that no desktop reaches.
xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property,
                                       std::uint32_t units);

// A name past 64 KiB is cut there.
inline constexpr std::uint32_t max_name_units = 16384;
// The clients of a client list, each of which the listing asks about.
inline constexpr std::uint32_t max_listed_clients = 16384;
// A mark or a state is read, and so written back, at most this many atoms
// long: another client may make either huge, and one window must never stop
// the others from coming back.
inline constexpr std::uint32_t max_state_atoms = 64;

using property = reply<xcb_get_property_reply_t>;

bool has_property(const property &answer);

// A property's bytes up to the first NUL; empty when there is none.
std::string property_text(const property &answer);

// A format-32 property's items: atoms, window ids, states.
std::vector<std::uint32_t> property_items(const property &answer);

// Its first item, where a property holds one value; unset when it holds none.
std::optional<std::uint32_t> first_item(const property &answer);

// The windows a tree answer names inside its window, bottom to top; none
// when the query failed.
std::vector<xcb_window_t> tree_children(const reply<xcb_query_tree_reply_t> &tree);

} // namespace stowin
