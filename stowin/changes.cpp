// SPDX-License-Identifier: MIT
// The mark, the unmap and the map, and the manager's notices.
#include "changes.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace stowin {

namespace {

// What of `state` a client may ask for, each state once and in its order:
// written back, a state that the manager alone sets would contradict it.
std::vector<xcb_atom_t> client_asks(const std::vector<xcb_atom_t> &state, const atoms &a) {
    std::vector<xcb_atom_t> kept;
    for (xcb_atom_t s : state) {
        bool askable = s != XCB_NONE && std::find(a.client_states.begin(), a.client_states.end(),
                                                  s) != a.client_states.end();
        if (askable && std::find(kept.begin(), kept.end(), s) == kept.end())
            kept.push_back(s);
    }
    return kept;
}

xcb_void_cookie_t write_atoms(xcb_window_t window, xcb_atom_t property,
                              const std::vector<xcb_atom_t> &items, const atoms &a) {
    return xcb_change_property_checked(conn, XCB_PROP_MODE_REPLACE, window, property, a.atom, 32,
                                       static_cast<std::uint32_t>(items.size()), items.data());
}

// An event for the manager, as EWMH and ICCCM send them: to the root of
// the window's screen.
template <class Event> xcb_void_cookie_t tell_manager(xcb_window_t root_window, const Event &e) {
    char event[32] = {}; // every event goes on the wire as 32 bytes
    static_assert(sizeof e <= sizeof event);
    std::memcpy(event, &e, sizeof e);
    return xcb_send_event_checked(
        conn, 0, root_window,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, event);
}

} // namespace

xcb_void_cookie_t set_marker(const window_info &w, const atoms &a) {
    std::vector<xcb_atom_t> state = w.saved_state;
    // Hidden once already, a window may have lost its state to its manager.
    if (w.has_net_state && (w.viewable || !marked_here(w)))
        state = w.net_state;
    return write_atoms(w.id, a.hidden, client_asks(state, a), a);
}

xcb_void_cookie_t drop_marker(xcb_window_t window, const atoms &a) {
    return xcb_delete_property_checked(conn, window, a.hidden);
}

void drop_markers(const std::vector<xcb_window_t> &windows, const atoms &a) {
    std::unordered_set<xcb_window_t> dropped;
    std::vector<xcb_void_cookie_t> requests;
    for (xcb_window_t w : windows)
        if (dropped.insert(w).second) {
            requests.push_back(drop_marker(w, a));
            note_sent();
        }
    leave_unconfirmed(requests);
}

xcb_void_cookie_t withdrawal_notice(const window_info &w) {
    xcb_unmap_notify_event_t notify{};
    notify.response_type = XCB_UNMAP_NOTIFY;
    notify.event = root_of(w);
    notify.window = w.id;
    return tell_manager(root_of(w), notify);
}

void withdraw(const window_info &w, bool mapped, std::vector<xcb_void_cookie_t> &requests) {
    requests.push_back(xcb_unmap_window_checked(conn, w.id));
    if (!mapped)
        requests.push_back(withdrawal_notice(w));
}

namespace {

// A request to the manager about a client, as EWMH sends them.
xcb_void_cookie_t ask_manager(const window_info &w, xcb_atom_t type, std::uint32_t first,
                              std::uint32_t second) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w.id;
    message.type = type;
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    return tell_manager(root_of(w), message);
}

} // namespace

xcb_void_cookie_t move_to_desktop(const window_info &w, std::uint32_t desktop, const atoms &a) {
    // 2: from a tool the user runs, as a pager is; some managers move a
    // window only for such a tool.
    return ask_manager(w, a.net_wm_desktop, desktop, 2);
}

xcb_void_cookie_t occupy_only(const window_info &w, const std::string &workspace, const atoms &a) {
    return xcb_change_property_checked(
        conn, XCB_PROP_MODE_REPLACE, w.id, a.wm_occupation, XCB_ATOM_STRING, 8,
        static_cast<std::uint32_t>(workspace.size()), workspace.data());
}

xcb_void_cookie_t ask_not_hidden(const window_info &w, const atoms &a) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w.id;
    message.type = a.net_wm_state;
    message.data.data32[0] = 0; // remove
    message.data.data32[1] = a.net_wm_state_hidden;
    message.data.data32[3] = 2; // from a tool the user runs
    return tell_manager(root_of(w), message);
}

void unminimize(const window_info &w, const atoms &a, std::vector<xcb_void_cookie_t> &requests) {
    requests.push_back(xcb_unmap_window_checked(conn, w.id));
    requests.push_back(xcb_map_window_checked(conn, w.id));
    requests.push_back(ask_not_hidden(w, a));
}

xcb_void_cookie_t activate(const window_info &w, const atoms &a) {
    // 2: from a tool the user runs, as a pager is; and no time of a user's
    // action to weigh against the focused window's.
    return ask_manager(w, a.net_active_window, 2, XCB_CURRENT_TIME);
}

void map_as_it_was(const window_info &w, const atoms &a, std::vector<xcb_void_cookie_t> &requests) {
    if (marked_here(w)) {
        // A manager that keeps its own record of a window's workspaces
        // would take a withdrawn one in again there, out of view; without
        // one it takes the window in where the user is. Deleting what is
        // not there changes nothing. A managed window's record is the
        // manager's to read, and is rewritten before, where it must change.
        bool managed = w.client && w.wm_state != withdrawn_state;
        if (a.wm_occupation != XCB_NONE && !managed)
            requests.push_back(xcb_delete_property_checked(conn, w.id, a.wm_occupation));
        std::vector<xcb_atom_t> state = client_asks(w.saved_state, a);
        if (state.empty())
            requests.push_back(xcb_delete_property_checked(conn, w.id, a.net_wm_state));
        else
            requests.push_back(write_atoms(w.id, a.net_wm_state, state, a));
    }
    requests.push_back(xcb_map_window_checked(conn, w.id));
}

} // namespace stowin
