// SPDX-License-Identifier: MIT
// The first batch, and the display's lock.
#include "lock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace stowin {

namespace {

// The windows a tree query found inside another; none when it failed.
history children_of(xcb_query_tree_cookie_t cookie) {
    history ids;
    if (auto tree = collect(xcb_query_tree_reply, cookie)) {
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        // The ids are copied out because the child array lies inside the reply, which is freed at
        // the end of this block. The server lists them in stacking order, bottom-most first.
        ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    return ids;
}

} // namespace

display_start start_display(bool with_tops) {
    // Every request goes out before the first answer is collected, so the whole start costs one
    // round trip.
    atom_cookies atom_requests = ask_atoms();
    xcb_get_window_attributes_cookie_t root_attributes = xcb_get_window_attributes(conn, root);
    xcb_query_tree_cookie_t tops{};
    if (with_tops)
        tops = xcb_query_tree(conn, root);
    display_start screen;
    screen.a = collect_atoms(atom_requests);
    screen.manager = manager_running(root_attributes);
    if (with_tops)
        screen.tops = children_of(tops);
    return screen;
}

bool lock_display(display_start &screen, bool with_tops, window_search *first) {
    const atoms &a = screen.a;
    xcb_window_t owner = xcb_generate_id(conn);
    const std::uint32_t override_redirect = 1;
    // The window is never mapped; it exists only to own the selection, so ownership ends with this
    // connection.
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, owner, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        xcb_grab_server(conn);
        xcb_get_selection_owner_cookie_t owner_cookie =
            xcb_get_selection_owner(conn, a.display_lock);
        xcb_get_property_cookie_t desktop = ask_property(root, a.net_current_desktop, 1);
        xcb_query_tree_cookie_t tops{};
        if (with_tops)
            tops = xcb_query_tree(conn, root);
        // Each try works on a fresh copy of `first`: answers gathered while another run held the
        // lock may be out of date by the next try. `first` itself changes only on success.
        std::optional<window_search> attempt;
        if (first != nullptr) {
            attempt = *first;
            send_round(*attempt, a);
        }
        auto current = collect(xcb_get_selection_owner_reply, owner_cookie);
        auto in_view = property_items(collect(xcb_get_property_reply, desktop));
        history children = with_tops ? children_of(tops) : history{};
        // Every answer of the batch is in before the next request goes:
        // the server may send them in pieces, and a request sent between
        // two would make the run wait for the second after it.
        if (attempt)
            collect_windows(attempt->nodes);
        bool free = current && current->owner == XCB_NONE;
        // The grab is still held here, so no other client can take the selection between the look
        // and this request.
        if (free)
            xcb_set_selection_owner(conn, owner, a.display_lock, XCB_CURRENT_TIME);
        // The grab ends on every path before any return or sleep, and the flush sends it at once;
        // left in the buffer, it would keep all other clients frozen during the pause.
        xcb_ungrab_server(conn);
        xcb_flush(conn);
        if (free) {
            screen.tops = std::move(children);
            if (!in_view.empty())
                screen.current_desktop = in_view[0];
            if (attempt)
                *first = std::move(*attempt);
            return true;
        }
        if (!current) {
            if (check_connection())
                std::fputs("[stowin] Cannot lock the display\n", stderr);
            return false;
        }
        // Checked after a try, so at least one is made however short the wait.
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fputs("[stowin] The display is locked by another process\n", stderr);
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, since doubling 32 gives 64, which is
        // capped.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace stowin
