// SPDX-License-Identifier: MIT
// The system tray: finding its owner, docking the icon windows into it, and
// docking them anew when the tray ends or another one takes its place.
#include "tray.h"

#include <algorithm>
#include <cstdio>

namespace tray {

namespace {

constexpr std::uint32_t icon_events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;

void tell_waiting() {
    if (s.told_waiting)
        return;
    std::fputs("[stowin-tray] No system tray is running; waiting for one\n", stderr);
    s.told_waiting = true;
}

// The icons take the tray's visual when it offers one with an alpha
// channel and a compositing manager runs to blend them, so that they draw
// with transparency; else the root's, over the tray's own background. With
// no compositor, the host shows an alpha visual's clear pixels black.
void choose_visual(xcb_get_property_cookie_t cookie, bool composited) {
    tray_host &h = s.host;
    if (h.colormap != XCB_NONE)
        xcb_free_colormap(conn, h.colormap);
    h.colormap = XCB_NONE;
    h.argb = false;
    h.visual = find_visual(screen->root_visual, &h.depth);
    reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn, cookie, nullptr));
    if (!composited || !r || r->type != XCB_ATOM_VISUALID || r->format != 32 ||
        xcb_get_property_value_length(r.get()) < 4)
        return;
    std::uint8_t depth = 0;
    auto id = *static_cast<const xcb_visualid_t *>(xcb_get_property_value(r.get()));
    xcb_visualtype_t *v = find_visual(id, &depth);
    if (v == nullptr || depth != 32)
        return;
    h.colormap = xcb_generate_id(conn);
    xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, h.colormap, screen->root, id);
    h.visual = v;
    h.depth = depth;
    h.argb = true;
}

void set_size_hints(slot &sl, std::uint16_t side) {
    if (side == 0 || side == sl.hinted || sl.window == XCB_NONE)
        return;
    sl.hinted = side;
    std::vector<std::uint32_t> hints(18, 0);
    hints[0] = 16 | 256; // PMinSize, PBaseSize
    hints[5] = hints[6] = hints[15] = hints[16] = side;
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, sl.window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, hints.size(), hints.data());
}

void dock(const slot &sl) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = s.host.owner;
    ev.type = atoms.tray_opcode;
    ev.data.data32[0] = XCB_CURRENT_TIME;
    ev.data.data32[1] = 0; // SYSTEM_TRAY_REQUEST_DOCK
    ev.data.data32[2] = sl.window;
    xcb_send_event(conn, 0, s.host.owner, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&ev));
}

xcb_window_t selection_owner(xcb_get_selection_owner_cookie_t cookie) {
    reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(conn, cookie, nullptr));
    return r ? r->owner : XCB_NONE;
}

// The window that owns the compositing manager's selection now, watched so
// that the icons change visual when it ends; none when nothing composites.
xcb_window_t watch_compositor() {
    xcb_window_t owner = selection_owner(xcb_get_selection_owner(conn, atoms.compositor));
    if (owner == XCB_NONE)
        return XCB_NONE;
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_void_cookie_t watch =
        xcb_change_window_attributes_checked(conn, owner, XCB_CW_EVENT_MASK, &events);
    xcb_get_selection_owner_cookie_t again = xcb_get_selection_owner(conn, atoms.compositor);
    reply<xcb_generic_error_t> failed(xcb_request_check(conn, watch));
    return selection_owner(again) == owner && !failed ? owner : XCB_NONE;
}

// Watches the owner for its end, then asks again who owns the tray: an
// owner that is still the one after the watch is in place cannot end unseen.
bool take_host(xcb_window_t owner) {
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_void_cookie_t watch =
        xcb_change_window_attributes_checked(conn, owner, XCB_CW_EVENT_MASK, &events);
    xcb_get_property_cookie_t visual =
        xcb_get_property(conn, 0, owner, atoms.tray_visual, XCB_ATOM_VISUALID, 0, 1);
    xcb_get_selection_owner_cookie_t again = xcb_get_selection_owner(conn, atoms.system_tray);
    reply<xcb_generic_error_t> failed(xcb_request_check(conn, watch));
    bool still = selection_owner(again) == owner && !failed;
    if (still) {
        s.host.owner = owner;
        s.host.compositor = watch_compositor();
        choose_visual(visual, s.host.compositor != XCB_NONE);
    } else {
        xcb_discard_reply(conn, visual.sequence);
    }
    return still;
}

} // namespace

void destroy_icon_windows() {
    for (slot &sl : s.slots) {
        if (sl.window != XCB_NONE)
            xcb_destroy_window(conn, sl.window);
        sl.window = XCB_NONE;
    }
}

// Every icon window is made anew for the tray now running, if any.
void find_tray() {
    hide_tooltip();
    close_menu();
    destroy_icon_windows();
    s.host.owner = XCB_NONE;
    for (int tries = 0; tries < 3 && s.host.owner == XCB_NONE; ++tries) {
        xcb_window_t owner = selection_owner(xcb_get_selection_owner(conn, atoms.system_tray));
        if (owner == XCB_NONE)
            break;
        take_host(owner);
    }
    if (s.host.owner == XCB_NONE) {
        tell_waiting();
        return;
    }
    s.told_waiting = false;
    for (slot &sl : s.slots)
        make_icon_window(sl);
}

// A MANAGER message is taken only when its window really owns the tray's
// selection, and is not the tray that holds the icons already. A
// compositing manager that announces itself so gets icons that it blends.
void on_manager(const xcb_client_message_event_t &ev) {
    if (ev.format != 32)
        return;
    if (ev.data.data32[1] == atoms.compositor && s.host.owner != XCB_NONE &&
        s.host.compositor == XCB_NONE) {
        find_tray();
        return;
    }
    if (ev.data.data32[1] != atoms.system_tray)
        return;
    xcb_window_t named = ev.data.data32[2];
    if (named == s.host.owner && s.host.owner != XCB_NONE)
        return;
    if (selection_owner(xcb_get_selection_owner(conn, atoms.system_tray)) != named)
        return;
    find_tray();
}

void on_host_gone() { find_tray(); }

void on_compositor_gone() {
    s.host.compositor = XCB_NONE;
    if (s.host.argb)
        find_tray();
}

void make_icon_window(slot &sl) {
    if (s.host.owner == XCB_NONE)
        return;
    sl.window = xcb_generate_id(conn);
    const tray_host &h = s.host;
    if (h.argb) {
        const std::uint32_t values[] = {0, 0, icon_events, h.colormap};
        xcb_create_window(
            conn, h.depth, sl.window, screen->root, 0, 0, sl.width, sl.height, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, h.visual->visual_id,
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    } else {
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, icon_events};
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, sl.window, screen->root, 0, 0, sl.width,
                          sl.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    }
    set_cardinals(sl.window, atoms.tray_icon, {sl.target});
    set_class(sl.window, "stowin-tray");
    set_cardinals(sl.window, atoms.xembed_info, {0, 1});
    // Trays that size an icon by its hints would give it no width at all.
    sl.hinted = 0;
    set_size_hints(sl, std::max(sl.width, sl.height));
    set_text(sl.window, atoms.net_wm_name,
             sl.target ? "stowin-tray: hidden window" : "stowin-tray");
    dock(sl);
}

// A tray that sizes an icon by its hints takes one side from them and the
// other from its panel: the hints follow the panel's side, so that the slot
// is square and the image fills it at any size of panel.
void fit_hints(slot &sl, std::uint16_t width, std::uint16_t height) {
    std::uint16_t side = width == sl.hinted    ? height
                         : height == sl.hinted ? width
                                               : std::min(width, height);
    set_size_hints(sl, side);
}

void remove_slot(xcb_window_t target) {
    for (auto it = s.slots.begin(); it != s.slots.end(); ++it) {
        if (it->target != target)
            continue;
        leave_tooltip();
        if (it->window != XCB_NONE)
            xcb_destroy_window(conn, it->window);
        // No more notices of a window that no icon stands for.
        const std::uint32_t none = 0;
        if (may_watch(target))
            xcb_change_window_attributes(conn, target, XCB_CW_EVENT_MASK, &none);
        s.slots.erase(it);
        menu_changed();
        return;
    }
}

} // namespace tray
