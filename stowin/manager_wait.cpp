// SPDX-License-Identifier: MIT
// The wait for the manager: the windows' notifications, read as they come.
#include "manager_wait.h"

#include "changes.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>


namespace stowin {

namespace {

constexpr auto manager_time = std::chrono::seconds(1);

using awaited_index = std::unordered_map<xcb_window_t, std::size_t>;

// The manager has withdrawn the window: it has put it back on the root, or
// its WM_STATE is gone or Withdrawn. A WM_STATE Withdrawn on a client still
// in a frame says nothing: a manager may set it on the clients of desktops
// out of view.
void saw_withdrawal(awaited &w, until goal, const atoms &a) {
    if (goal == until::withdrawn) {
        if (!w.framed)
            w.done = true;
    } else if (!w.done && !w.asked_again && !w.only_watch) {
        // A map that came while the manager was letting go of the window
        // was dropped; the manager dropped its _NET_WM_STATE too. Its
        // errors would show as the window's DestroyNotify, or as nothing.
        w.asked_again = true;
        std::vector<xcb_void_cookie_t> requests;
        map_as_it_was(*w.window, a, requests);
        leave_unconfirmed(requests);
    }
}

void handle_event(const xcb_generic_event_t &e, std::vector<awaited> &windows,
                  const awaited_index &index, until goal, const atoms &a) {
    auto find = [&](xcb_window_t id) -> awaited * {
        auto at = index.find(id);
        return at == index.end() ? nullptr : &windows[at->second];
    };
    switch (e.response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_map_notify_event_t &>(e);
        if (awaited *w = find(n.window); w != nullptr && n.event == n.window) {
            if (goal == until::mapped) {
                w->done = true;
            } else {
                // A map still pending at the manager overtook the unmap.
                std::vector<xcb_void_cookie_t> requests;
                withdraw(*w->window, true, requests);
                leave_unconfirmed(requests);
            }
        }
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_reparent_notify_event_t &>(e);
        if (awaited *w = find(n.window); w != nullptr) {
            w->framed = !is_root(n.parent);
            if (!w->framed)
                saw_withdrawal(*w, goal, a);
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_property_notify_event_t &>(e);
        awaited *w = find(n.window);
        if (w == nullptr || n.atom != a.wm_state)
            break;
        if (n.state == XCB_PROPERTY_DELETE)
            saw_withdrawal(*w, goal, a);
        else
            w->read_state = true;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_destroy_notify_event_t &>(e);
        if (awaited *w = find(n.window); w != nullptr && n.event == n.window)
            w->done = w->gone = true;
        break;
    }
    default:
        break;
    }
}

// Reads, in one batch, the WM_STATE values that changed. True when it read
// any: notifications may have come in meanwhile. Waiting for a map, only a
// window kept mapped is done by its state; another's state says only that
// its manager let go of it, which a reparenting manager says with the
// window's ReparentNotify too, and which is read once nothing else has come
// in time, so that a map on its way costs no round trip more.
bool read_states(std::vector<awaited> &windows, until goal, const atoms &a, bool all) {
    auto wanted = [&](const awaited &w) {
        return w.read_state && !w.done && (all || goal != until::mapped || w.kept_mapped);
    };
    std::vector<std::pair<awaited *, xcb_get_property_cookie_t>> asked;
    for (awaited &w : windows)
        if (wanted(w))
            asked.emplace_back(&w, ask_property(w.window->id, a.wm_state, 2));
    for (awaited &w : windows)
        if (wanted(w) || w.done)
            w.read_state = false;
    if (asked.empty())
        return false;
    xcb_flush(conn);
    for (auto &[w, cookie] : asked) {
        std::optional<std::uint32_t> state = first_item(collect(xcb_get_property_reply, cookie));
        if (!state || *state == withdrawn_state)
            saw_withdrawal(*w, goal, a);
        else if (goal == until::mapped && w->kept_mapped && *state == normal_state)
            w->done = true;
    }
    return true;
}

} // namespace

void watch_window(xcb_window_t window) {
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn, window, XCB_CW_EVENT_MASK, &events);
}

void await_manager(std::vector<awaited> &windows, until goal, const atoms &a) {
    awaited_index index;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        index.emplace(windows[i].window->id, i);
        xcb_window_t parent = windows[i].window->parent;
        windows[i].framed = parent != XCB_NONE && !is_root(parent);
    }
    auto left = [&] {
        return std::count_if(windows.begin(), windows.end(),
                             [](const awaited &w) { return !w.done; });
    };
    auto waiting = left();
    auto deadline = std::chrono::steady_clock::now() + manager_time;
    while (waiting > 0 && check_connection()) {
        if (reply<xcb_generic_event_t> e{xcb_poll_for_event(conn)}) {
            server_answered();
            handle_event(*e, windows, index, goal, a);
        } else {
            // Every notification that has come is handled: read what they
            // left unsaid, then wait for more.
            if (read_states(windows, goal, a, false))
                continue;
            auto now = std::chrono::steady_clock::now();
            if (auto still = left(); still < waiting) {
                waiting = still;
                deadline = now + manager_time;
                continue;
            }
            if (now >= deadline) {
                // What was left unread may show a window let go of, whose
                // map is then asked again.
                if (!read_states(windows, goal, a, true))
                    break;
                deadline = now + manager_time;
                continue;
            }
            await_input(deadline);
        }
    }
}

bool manager_caught_up(const std::vector<screen_view> &screens) {
    // Never mapped, so never managed; the resize goes to the manager.
    std::vector<xcb_window_t> probes;
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const std::uint32_t width = 2;
    for (const screen_view &s : screens) {
        if (!s.manager)
            continue;
        xcb_window_t w = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, s.root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        xcb_configure_window(conn, w, XCB_CONFIG_WINDOW_WIDTH, &width);
        probes.push_back(w);
    }
    std::size_t waiting = probes.size();
    auto deadline = std::chrono::steady_clock::now() + manager_time;
    server_answered();
    while (waiting > 0 && check_connection()) {
        if (reply<xcb_generic_event_t> e{xcb_poll_for_event(conn)}) {
            server_answered();
            if ((e->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
                continue;
            const auto &n = reinterpret_cast<const xcb_configure_notify_event_t &>(*e);
            auto at = std::find(probes.begin(), probes.end(), n.window);
            if (n.event == n.window && at != probes.end() && n.width == width) {
                *at = XCB_NONE;
                xcb_destroy_window(conn, n.window);
                --waiting;
            }
            continue;
        }
        if (!await_input(deadline))
            break;
    }
    for (xcb_window_t w : probes)
        if (w != XCB_NONE)
            xcb_destroy_window(conn, w);
    expect_sync();
    return waiting == 0;
}

} // namespace stowin
