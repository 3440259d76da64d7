// SPDX-License-Identifier: MIT
// The tooltip that names an icon's window and the menu of every hidden
// window; their texts come drawn from text.cpp, so that no font is ever
// loaded here.
#include "tray.h"

#include <cairo-xcb.h>

#include <algorithm>
#include <optional>

namespace tray {

namespace {

constexpr int pad = 6, icon_side = 16, max_text_width = 420;
constexpr std::size_t max_chars = 200;
const char *const launcher_tip = "Click here, then on a window to hide it";

xcb_window_t popup_window(int x, int y, int w, int h, std::uint32_t events) {
    xcb_window_t win = xcb_generate_id(conn);
    const std::uint32_t values[] = {screen->white_pixel, screen->black_pixel, 1, events};
    xcb_create_window(
        conn, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<std::int16_t>(x),
        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
        1, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
        values);
    return win;
}

// Where a popup of w x h goes near the pointer: below and right of it when
// it fits, else above or left, always on the screen.
std::pair<int, int> place(int px, int py, int w, int h, int gap) {
    int sw = screen->width_in_pixels, sh = screen->height_in_pixels;
    int x = std::clamp(px, 0, std::max(0, sw - w - 2));
    int y = py + gap + h + 2 <= sh ? py + gap : py - gap - h - 2;
    return {x, std::clamp(y, 0, std::max(0, sh - h - 2))};
}

// The rectangle on the root of the root's child that holds `w`: the panel
// of an icon docked in a tray. Unset when w is gone.
std::optional<xcb_rectangle_t> panel_of(xcb_window_t w) {
    xcb_window_t top = top_of(w);
    if (top == XCB_NONE)
        return std::nullopt;
    reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(conn, xcb_get_geometry(conn, top), nullptr));
    if (!g)
        return std::nullopt;
    return xcb_rectangle_t{g->x, g->y, g->width, g->height};
}

// Where a tooltip of w x h goes: beside the icon, off its panel's side that
// faces the middle of the screen (below a panel at the top, right of one at
// the left), so that it covers neither the icon nor the panel; centred on
// the icon along the panel, and always on the screen. Near the pointer when
// the icon's place is unknown.
std::pair<int, int> beside_icon(const slot &sl, int px, int py, int w, int h) {
    reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        conn, xcb_translate_coordinates(conn, sl.window, screen->root, 0, 0), nullptr));
    std::optional<xcb_rectangle_t> panel = panel_of(sl.window);
    if (!at || !panel)
        return place(px + 4, py, w, h, 20);
    constexpr int gap = 4;
    int sw = screen->width_in_pixels, sh = screen->height_in_pixels;
    int ix = at->dst_x, iy = at->dst_y, iw = sl.width, ih = sl.height;
    int x = ix + (iw - w) / 2, y = iy + (ih - h) / 2;
    if (panel->width >= panel->height)
        y = panel->y + panel->height / 2 <= sh / 2 ? iy + ih + gap : iy - h - 2 - gap;
    else
        x = panel->x + panel->width / 2 <= sw / 2 ? ix + iw + gap : ix - w - 2 - gap;
    return {std::clamp(x, 0, std::max(0, sw - w - 2)), std::clamp(y, 0, std::max(0, sh - h - 2))};
}

context window_context(xcb_window_t win, int w, int h, surface &target) {
    target.reset(cairo_xcb_surface_create(conn, win, find_visual(screen->root_visual), w, h));
    return context(cairo_create(target.get()));
}

// ---- The tooltip --------------------------------------------------------------

struct tooltip {
    xcb_window_t window = XCB_NONE;
    xcb_window_t target = XCB_NONE;
    std::string text;
    text_images label;
    int x = 0, y = 0, w = 0, h = 0;
    int px = 0, py = 0;
    bool hovered = false; // the pointer is on the icon of target
} tip;

std::string tooltip_text(const slot &sl) {
    if (!sl.failure.empty())
        return valid_utf8(sl.failure, max_chars * 4);
    if (sl.target == XCB_NONE)
        return launcher_tip;
    return valid_utf8(sl.name.empty() ? "(unnamed window)" : sl.name, max_chars);
}

void draw_tooltip() {
    surface target;
    context cr = window_context(tip.window, tip.w, tip.h, target);
    cairo_set_source_rgb(cr.get(), 1, 1, 0.88);
    cairo_paint(cr.get());
    paint_text(cr.get(), tip.label.images[0], pad, pad / 2.0);
    cr.reset();
    cairo_surface_flush(target.get());
}

} // namespace

void show_tooltip(const slot &sl, int root_x, int root_y) {
    hide_tooltip();
    tip.hovered = true;
    tip.target = sl.target;
    if (menu_open())
        return;
    tip.text = tooltip_text(sl);
    tip.px = root_x;
    tip.py = root_y;
    tip.label.images.clear();
    tip.label = render_texts({tip.text}, 0);
    tip.w = tip.label.images[0].width + 2 * pad;
    tip.h = tip.label.images[0].height + pad;
    std::tie(tip.x, tip.y) = beside_icon(sl, root_x, root_y, tip.w, tip.h);
    tip.window = popup_window(tip.x, tip.y, tip.w, tip.h, XCB_EVENT_MASK_EXPOSURE);
    set_class(tip.window, "stowin-tray-tooltip");
    set_text(tip.window, atoms.net_wm_name, tip.text);
    set_atoms(tip.window, atoms.net_wm_window_type, {atoms.type_tooltip});
    xcb_map_window(conn, tip.window);
}

void leave_tooltip() {
    hide_tooltip();
    tip.hovered = false;
}

void hide_tooltip() {
    if (tip.window != XCB_NONE)
        xcb_destroy_window(conn, tip.window);
    tip.window = XCB_NONE;
    tip.label.images.clear();
    tip.label.memory.reset();
}

// Shown again with the new text while the pointer is on the icon, even
// after a click took the tooltip away: a failed show is told there.
void tooltip_changed(const slot &sl) {
    if (tip.hovered && tip.target == sl.target)
        show_tooltip(sl, tip.px, tip.py);
}

bool tooltip_event(const xcb_generic_event_t *ev) {
    if ((ev->response_type & 0x7f) != XCB_EXPOSE)
        return false;
    const auto *e = reinterpret_cast<const xcb_expose_event_t *>(ev);
    if (e->window != tip.window || tip.window == XCB_NONE)
        return false;
    if (e->count == 0)
        draw_tooltip();
    return true;
}

// ---- The menu -----------------------------------------------------------------

namespace {

struct menu_state {
    xcb_window_t window = XCB_NONE;
    std::vector<xcb_window_t> rows; // the hidden windows, then 0: "Show all"
    std::vector<std::string> texts;
    text_images labels; // drawn again only when the texts change
    int row_height = 0, width = 0, selected = 0;
    int px = 0, py = 0;
} menu;

constexpr std::uint32_t menu_events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS;

// The rows and the menu's size, from the icons now in the tray.
void lay_out_menu() {
    menu.rows.clear();
    std::vector<std::string> texts;
    for (const slot &sl : s.slots)
        if (sl.target != XCB_NONE) {
            menu.rows.push_back(sl.target);
            texts.push_back(valid_utf8(sl.name.empty() ? "(unnamed window)" : sl.name, max_chars));
        }
    menu.rows.push_back(XCB_NONE);
    texts.push_back("Show all");
    if (texts != menu.texts || menu.labels.images.size() != texts.size()) {
        menu.labels.images.clear();
        menu.labels = render_texts(texts, max_text_width);
        menu.texts = std::move(texts);
    }
    int widest = 0, tallest = icon_side;
    for (const text_image &t : menu.labels.images) {
        widest = std::max(widest, std::min(t.width, max_text_width));
        tallest = std::max(tallest, t.height);
    }
    // A menu of more windows than the screen has room for gets lower rows,
    // so that every row stays on the screen.
    int room = (screen->height_in_pixels - 2) / static_cast<int>(menu.rows.size());
    menu.row_height = std::max(8, std::min(tallest + pad, room));
    menu.width = widest + icon_side + 3 * pad;
    menu.selected = std::min(menu.selected, static_cast<int>(menu.rows.size()) - 1);
}

void draw_menu() {
    int h = menu.row_height * static_cast<int>(menu.rows.size());
    surface target;
    context c = window_context(menu.window, menu.width, h, target);
    cairo_t *cr = c.get();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    double side = std::min(icon_side, menu.row_height - 2);
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
        double y = static_cast<double>(i) * menu.row_height;
        if (static_cast<int>(i) == menu.selected) {
            cairo_set_source_rgb(cr, 0.75, 0.85, 1);
            cairo_rectangle(cr, 0, y, menu.width, menu.row_height);
            cairo_fill(cr);
        }
        if (const slot *sl = menu.rows[i] ? slot_of_target(menu.rows[i]) : nullptr)
            paint_image(cr, sl->image.get(), pad, y + (menu.row_height - side) / 2.0, side);
        const text_image &t = menu.labels.images[i];
        int th = t.pixels ? cairo_image_surface_get_height(t.pixels.get()) : 0;
        paint_text(cr, t, 2 * pad + icon_side, y + (menu.row_height - th) / 2.0);
    }
    c.reset();
    cairo_surface_flush(target.get());
}

std::vector<std::uint32_t> menu_ids() { return {menu.rows.begin(), menu.rows.end()}; }

// Resized and placed anew near where it was opened, and its rows told in
// _STOWIN_TRAY_MENU for whoever reads the menu.
void fit_menu() {
    int h = menu.row_height * static_cast<int>(menu.rows.size());
    auto [x, y] = place(menu.px, menu.py, menu.width, h, 2);
    const std::uint32_t geometry[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                      static_cast<std::uint32_t>(menu.width),
                                      static_cast<std::uint32_t>(h)};
    xcb_configure_window(conn, menu.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
}

bool grabbed(xcb_grab_pointer_cookie_t pointer, xcb_grab_keyboard_cookie_t keyboard) {
    reply<xcb_grab_pointer_reply_t> p(xcb_grab_pointer_reply(conn, pointer, nullptr));
    reply<xcb_grab_keyboard_reply_t> k(xcb_grab_keyboard_reply(conn, keyboard, nullptr));
    return p && p->status == XCB_GRAB_STATUS_SUCCESS && k && k->status == XCB_GRAB_STATUS_SUCCESS;
}

void choose(int row) {
    xcb_window_t target = menu.rows[static_cast<std::size_t>(row)];
    close_menu();
    if (target == XCB_NONE)
        run_stowin("restore", XCB_NONE);
    else if (slot *sl = slot_of_target(target); sl && !sl->busy)
        run_stowin("show", target);
}

int row_at(int x, int y) {
    int h = menu.row_height * static_cast<int>(menu.rows.size());
    if (x < 0 || y < 0 || x >= menu.width || y >= h)
        return -1;
    return y * static_cast<int>(menu.rows.size()) / h;
}

} // namespace

// Opens at the pointer with the pointer and keyboard grabbed, so that a
// click elsewhere closes it; a menu that cannot have them is not opened.
void open_menu(int root_x, int root_y, xcb_timestamp_t time) {
    hide_tooltip();
    close_menu();
    menu.px = root_x;
    menu.py = root_y;
    menu.selected = -1;
    lay_out_menu();
    menu.window = popup_window(0, 0, 1, 1, menu_events);
    set_class(menu.window, "stowin-tray-menu");
    set_text(menu.window, atoms.net_wm_name, "stowin-tray menu");
    set_atoms(menu.window, atoms.net_wm_window_type, {atoms.type_popup_menu});
    fit_menu();
    xcb_map_window(conn, menu.window);
    const std::uint16_t pointer_events =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    auto pointer = xcb_grab_pointer(conn, 0, menu.window, pointer_events, XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, time);
    auto keyboard =
        xcb_grab_keyboard(conn, 0, menu.window, time, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // The rows are told only once the grabs are held, so that whoever reads
    // them knows that keys and clicks reach the menu.
    if (grabbed(pointer, keyboard))
        set_cardinals(menu.window, atoms.tray_menu, menu_ids());
    else
        close_menu();
}

void close_menu() {
    if (menu.window == XCB_NONE)
        return;
    xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
    xcb_destroy_window(conn, menu.window);
    menu.window = XCB_NONE;
    menu.texts.clear();
    menu.labels.images.clear();
    menu.labels.memory.reset();
}

bool menu_open() { return menu.window != XCB_NONE; }

// The icons changed while the menu is open: its rows follow them.
void menu_changed() {
    if (menu.window == XCB_NONE)
        return;
    xcb_window_t was = menu.selected >= 0 ? menu.rows[static_cast<std::size_t>(menu.selected)] : 1;
    lay_out_menu();
    auto at = std::find(menu.rows.begin(), menu.rows.end(), was);
    menu.selected = at != menu.rows.end() ? static_cast<int>(at - menu.rows.begin()) : -1;
    fit_menu();
    set_cardinals(menu.window, atoms.tray_menu, menu_ids());
    draw_menu();
}

namespace {

void menu_key(const xcb_key_press_event_t &e) {
    int last = static_cast<int>(menu.rows.size()) - 1;
    switch (keysym_of(e.detail)) {
    case 0xff1b: close_menu(); return; // Escape
    case 0xff0d:
    case 0xff8d: // Return, KP_Enter
        if (menu.selected >= 0)
            choose(menu.selected);
        return;
    // Up from no row selects the last, Down the first.
    case 0xff52:
    case 0xff97: menu.selected = menu.selected < 0 ? last : std::max(0, menu.selected - 1); break;
    case 0xff54:
    case 0xff99: menu.selected = std::min(last, menu.selected + 1); break;
    case 0xff50: menu.selected = 0; break;    // Home
    case 0xff57: menu.selected = last; break; // End
    default: return;
    }
    draw_menu();
}

} // namespace

bool menu_event(const xcb_generic_event_t *ev) {
    if (menu.window == XCB_NONE)
        return false;
    switch (ev->response_type & 0x7f) {
    case XCB_EXPOSE: {
        const auto *e = reinterpret_cast<const xcb_expose_event_t *>(ev);
        if (e->window != menu.window)
            return false;
        if (e->count == 0)
            draw_menu();
        return true;
    }
    case XCB_MOTION_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_motion_notify_event_t *>(ev);
        int row = e->event == menu.window ? row_at(e->event_x, e->event_y) : -1;
        if (row >= 0 && row != menu.selected) {
            menu.selected = row;
            draw_menu();
        }
        return true;
    }
    case XCB_BUTTON_PRESS: {
        const auto *e = reinterpret_cast<const xcb_button_press_event_t *>(ev);
        if (e->detail > 3)
            return true; // the wheel
        int row = e->event == menu.window ? row_at(e->event_x, e->event_y) : -1;
        if (row >= 0)
            choose(row);
        else
            close_menu();
        return true;
    }
    case XCB_BUTTON_RELEASE: return true;
    case XCB_KEY_PRESS: menu_key(*reinterpret_cast<const xcb_key_press_event_t *>(ev)); return true;
    }
    return false;
}

} // namespace tray
