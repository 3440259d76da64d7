// SPDX-License-Identifier: MIT
// The launcher's pick: a crosshair until the next click, which hides the
// window under it; and the keyboard's symbols, for the pick and the menu.
#include "tray.h"

#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdio>

namespace tray {

namespace {

constexpr std::uint16_t crosshair_glyph = 34; // of the core cursor font

bool picking = false;
xcb_cursor_t crosshair = XCB_NONE;

xcb_cursor_t crosshair_cursor() {
    if (crosshair != XCB_NONE)
        return crosshair;
    xcb_font_t font = xcb_generate_id(conn);
    xcb_open_font(conn, font, 6, "cursor");
    crosshair = xcb_generate_id(conn);
    xcb_create_glyph_cursor(conn, crosshair, font, font, crosshair_glyph, crosshair_glyph + 1, 0, 0,
                            0, 0xffff, 0xffff, 0xffff);
    xcb_close_font(conn, font);
    return crosshair;
}

// The launcher carries _STOWIN_TRAY_PICKING while the grabs are held, for
// whoever waits to click once they are.
void mark_launcher(bool on) {
    slot *launcher = slot_of_target(XCB_NONE);
    if (launcher == nullptr || launcher->window == XCB_NONE)
        return;
    if (on)
        set_cardinals(launcher->window, atoms.tray_picking, {1});
    else
        xcb_delete_property(conn, launcher->window, atoms.tray_picking);
}

void end_pick() {
    if (picking)
        mark_launcher(false);
    picking = false;
    xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
}

// The client in a root's child: the first window from it down that carries
// WM_STATE, as a manager sets on each client it frames; else the child
// itself, as with no manager. One level of the tree a round trip.
xcb_window_t client_in(xcb_window_t top) {
    std::vector<xcb_window_t> level{top};
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> states;
        std::vector<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t w : level) {
            states.push_back(xcb_get_property(conn, 0, w, atoms.wm_state, XCB_ATOM_ANY, 0, 0));
            trees.push_back(xcb_query_tree(conn, w));
        }
        xcb_window_t found = XCB_NONE;
        std::vector<xcb_window_t> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            reply<xcb_get_property_reply_t> state(xcb_get_property_reply(conn, states[i], nullptr));
            reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, trees[i], nullptr));
            if (found == XCB_NONE && state && state->type != XCB_NONE)
                found = level[i];
            if (tree) {
                const xcb_window_t *kids = xcb_query_tree_children(tree.get());
                next.insert(next.end(), kids, kids + xcb_query_tree_children_length(tree.get()));
            }
        }
        if (found != XCB_NONE)
            return found;
        level = std::move(next);
    }
    return top;
}

// A panel or the desktop's background, by the types its client names.
bool dock_or_desktop(xcb_window_t client) {
    reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, client, atoms.net_wm_window_type, XCB_ATOM_ATOM, 0, 64),
        nullptr));
    if (!r || r->type != XCB_ATOM_ATOM || r->format != 32)
        return false;
    const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    return std::any_of(types, types + n, [](xcb_atom_t t) {
        return t == atoms.type_dock || t == atoms.type_desktop;
    });
}

// What a click may not hide: the bare root; the panel that holds the
// launcher, or the tray's owner (which may be a window of its own off that
// panel), which would take the icons with it and leave nothing to click to
// bring them back; and any panel or desktop background.
bool refused(xcb_window_t top) {
    slot *launcher = slot_of_target(XCB_NONE);
    if (top == XCB_NONE || top == top_of(s.host.owner) ||
        (launcher && top == top_of(launcher->window)))
        return true;
    return dock_or_desktop(client_in(top));
}

} // namespace

xcb_keysym_t keysym_of(xcb_keycode_t code) {
    static xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(conn);
    return symbols ? xcb_key_symbols_get_keysym(symbols, code, 0) : 0;
}

// The pointer and keyboard are grabbed on the root, so that the next press
// anywhere comes here with the root's child under the pointer.
void start_pick(xcb_timestamp_t time) {
    hide_tooltip();
    close_menu();
    auto pointer =
        xcb_grab_pointer(conn, 0, screen->root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, crosshair_cursor(), time);
    auto keyboard =
        xcb_grab_keyboard(conn, 0, screen->root, time, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    reply<xcb_grab_pointer_reply_t> p(xcb_grab_pointer_reply(conn, pointer, nullptr));
    reply<xcb_grab_keyboard_reply_t> k(xcb_grab_keyboard_reply(conn, keyboard, nullptr));
    // Without the keyboard only Escape is lost: another button still cancels.
    if (p && p->status == XCB_GRAB_STATUS_SUCCESS) {
        picking = true;
        mark_launcher(true);
        return;
    }
    std::fputs("[stowin-tray] Cannot take the pointer to pick a window\n", stderr);
    end_pick();
}

// Button 1 on a window hides it; any other button, or Escape, cancels.
bool pick_event(const xcb_generic_event_t *ev) {
    if (!picking)
        return false;
    switch (ev->response_type & 0x7f) {
    case XCB_BUTTON_PRESS: {
        const auto *e = reinterpret_cast<const xcb_button_press_event_t *>(ev);
        // Asked before the end of the pick is sent, so that whoever sees it
        // end sees the hide under way.
        bool hide = e->detail == 1 && !refused(e->child);
        end_pick();
        if (hide)
            run_stowin("hide", e->child);
        return true;
    }
    case XCB_BUTTON_RELEASE: return true;
    case XCB_KEY_PRESS: {
        const auto *e = reinterpret_cast<const xcb_key_press_event_t *>(ev);
        if (keysym_of(e->detail) == 0xff1b)
            end_pick();
        return true;
    }
    }
    return false;
}

} // namespace tray
