// SPDX-License-Identifier: MIT
// The launcher's pick: a crosshair until the next click, which hides the
// window under it; and the keyboard's symbols, for the pick and the menu.
#include "tray.h"

#include <xcb/xcb_keysyms.h>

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

// The root's child that holds the launcher, the tray's panel: hiding it
// would take the icons with it, and leave nothing to click to bring them
// back. (The tray's owner may be a window of its own off the panel.)
xcb_window_t tray_top() {
    slot *launcher = slot_of_target(XCB_NONE);
    xcb_window_t w = launcher ? launcher->window : XCB_NONE;
    for (int depth = 0; w != XCB_NONE && depth < 64; ++depth) {
        reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr));
        if (!tree || tree->parent == tree->root)
            return tree ? w : XCB_NONE;
        w = tree->parent;
    }
    return XCB_NONE;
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
        end_pick();
        if (e->detail == 1 && e->child != XCB_NONE && e->child != tray_top())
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
