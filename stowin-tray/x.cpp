// SPDX-License-Identifier: MIT
// The connection, the atoms, and the small property writes every part uses.
#include "tray.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tray {

xcb_connection_t *conn = nullptr;
xcb_screen_t *screen = nullptr;
atom_set atoms{};
session s;

namespace {

const std::pair<const char *, xcb_atom_t atom_set::*> atom_names[] = {
    {"_STOWIN_CHANGES", &atom_set::stowin_changes},
    {"_STOWIN_HIDDEN", &atom_set::stowin_hidden},
    {"_STOWIN_TRAY_ICON", &atom_set::tray_icon},
    {"_STOWIN_TRAY_MENU", &atom_set::tray_menu},
    {"_STOWIN_TRAY", &atom_set::tray_instance},
    {"_STOWIN_TRAY_PICKING", &atom_set::tray_picking},
    {"MANAGER", &atom_set::manager},
    {"_NET_SYSTEM_TRAY_S0", &atom_set::system_tray},
    {"_NET_SYSTEM_TRAY_OPCODE", &atom_set::tray_opcode},
    {"_NET_SYSTEM_TRAY_VISUAL", &atom_set::tray_visual},
    {"_XEMBED_INFO", &atom_set::xembed_info},
    {"_NET_WM_CM_S0", &atom_set::compositor},
    {"_NET_WM_NAME", &atom_set::net_wm_name},
    {"_NET_WM_ICON", &atom_set::net_wm_icon},
    {"UTF8_STRING", &atom_set::utf8_string},
    {"COMPOUND_TEXT", &atom_set::compound_text},
    {"_NET_WM_WINDOW_TYPE", &atom_set::net_wm_window_type},
    {"_NET_WM_WINDOW_TYPE_TOOLTIP", &atom_set::type_tooltip},
    {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &atom_set::type_popup_menu},
    {"_NET_WM_WINDOW_TYPE_DOCK", &atom_set::type_dock},
    {"_NET_WM_WINDOW_TYPE_DESKTOP", &atom_set::type_desktop},
    {"WM_STATE", &atom_set::wm_state},
    {"TIMESTAMP", &atom_set::timestamp},
};

bool intern_atoms() {
    std::vector<xcb_intern_atom_cookie_t> asked;
    for (const auto &[name, member] : atom_names)
        asked.push_back(xcb_intern_atom(conn, 0, std::strlen(name), name));
    bool ok = true;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn, asked[i], nullptr));
        ok = ok && r != nullptr;
        atoms.*atom_names[i].second = r ? r->atom : XCB_NONE;
    }
    return ok;
}

} // namespace

bool connect_display() {
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        std::fputs("[stowin-tray] Failed to open X display\n", stderr);
        return false;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    if (intern_atoms())
        return true;
    std::fputs(server_gone, stderr);
    return false;
}

xcb_visualtype_t *find_visual(xcb_visualid_t id, std::uint8_t *depth) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0;
         xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
             xcb_visualtype_next(&v))
            if (v.data->visual_id == id) {
                if (depth)
                    *depth = d.data->depth;
                return v.data;
            }
    return nullptr;
}

void set_class(xcb_window_t w, const char *instance) {
    std::string value = std::string(instance) + '\0' + "Stowin-tray" + '\0';
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        value.size(), value.data());
}

void set_text(xcb_window_t w, xcb_atom_t property, const std::string &text) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, property, atoms.utf8_string, 8, text.size(),
                        text.data());
}

void set_cardinals(xcb_window_t w, xcb_atom_t property, const std::vector<std::uint32_t> &v) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_CARDINAL, 32, v.size(),
                        v.data());
}

void set_atoms(xcb_window_t w, xcb_atom_t property, const std::vector<xcb_atom_t> &v) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_ATOM, 32, v.size(),
                        v.data());
}

bool may_watch(xcb_window_t w) {
    const xcb_setup_t *setup = xcb_get_setup(conn);
    if ((w & ~setup->resource_id_mask) == setup->resource_id_base || w == s.host.owner ||
        w == s.host.compositor)
        return false;
    for (auto root = xcb_setup_roots_iterator(setup); root.rem > 0; xcb_screen_next(&root))
        if (root.data->root == w)
            return false;
    return true;
}

slot *slot_of_window(xcb_window_t w) {
    for (slot &sl : s.slots)
        if (sl.window == w && w != XCB_NONE)
            return &sl;
    return nullptr;
}

slot *slot_of_target(xcb_window_t target) {
    for (slot &sl : s.slots)
        if (sl.target == target)
            return &sl;
    return nullptr;
}

// The root's child that holds w; none when w is gone.
xcb_window_t top_of(xcb_window_t w) {
    for (int depth = 0; w != XCB_NONE && depth < 64; ++depth) {
        reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr));
        if (!tree || tree->parent == tree->root)
            return tree ? w : XCB_NONE;
        w = tree->parent;
    }
    return XCB_NONE;
}

std::vector<xcb_window_t> take_wanted(std::vector<xcb_window_t> &wanted) {
    std::vector<xcb_window_t> taken;
    for (xcb_window_t t : wanted)
        if (t != XCB_NONE && slot_of_target(t) &&
            std::find(taken.begin(), taken.end(), t) == taken.end())
            taken.push_back(t);
    wanted.clear();
    return taken;
}

// Pango takes UTF-8 only: a byte that is not becomes a replacement
// character, and a long name is cut, so that no tooltip or row outgrows
// the screen.
std::string valid_utf8(const std::string &text, std::size_t max_chars) {
    char *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    if (g_utf8_strlen(out.data(), -1) > static_cast<glong>(max_chars)) {
        const char *end = g_utf8_offset_to_pointer(out.data(), static_cast<glong>(max_chars));
        out.resize(static_cast<std::size_t>(end - out.data()));
        out += "\u2026";
    }
    return out;
}

} // namespace tray
