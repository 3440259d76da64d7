// SPDX-License-Identifier: MIT
// The first batch, and the screens.
#include "display.h"

#include "windows.h"

#include <algorithm>

namespace stowin {

// Falls back in two steps: an unknown `root_window` gives the run's own screen, and if that is not
// listed either, the first one. `screens` must not be empty, since `front()` of an empty vector is
// undefined; start_display adds one entry for each root.
const screen_view &display_start::screen_of(xcb_window_t root_window) const {
    for (const screen_view &s : screens)
        if (s.root == root_window)
            return s;
    for (const screen_view &s : screens)
        if (s.root == root)
            return s;
    return screens.front();
}

namespace {

std::vector<xcb_window_t> roots() {
    std::vector<xcb_window_t> found;
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(conn)); s.rem > 0;
         xcb_screen_next(&s))
        found.push_back(s.data->root);
    return found;
}

} // namespace

// Every request is sent before the first reply is collected, so the screens share one round trip
// instead of waiting in turn. `attributes` and, with ask_tops, `trees` run parallel to
// `d.screens`: index i means the same screen in each.
display_start start_display(unsigned what) {
    atom_cookies atom_requests = ask_atoms();
    display_start d;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (xcb_window_t r : roots()) {
        d.screens.emplace_back().root = r;
        attributes.push_back(xcb_get_window_attributes(conn, r));
        if (what & ask_tops)
            trees.push_back(xcb_query_tree(conn, r));
    }
    d.a = collect_atoms(atom_requests);
    for (std::size_t i = 0; i < d.screens.size(); ++i) {
        screen_view &s = d.screens[i];
        s.manager = manager_running(attributes[i]);
        d.any_manager = d.any_manager || s.manager;
        if (what & ask_tops)
            s.tops = tree_children(collect(xcb_query_tree_reply, trees[i]));
        if (s.root == root) {
            d.manager = s.manager;
            d.tops = s.tops;
        }
    }
    return d;
}

// Entry i of the result belongs to `d.screens[i]`. read_screens pairs them by index, so the
// screens must stay as they are between the two calls, and both need the same `what`: a cookie not
// asked for stays zero and must not be collected.
std::vector<screen_reads> ask_screens(const display_start &d, unsigned what) {
    std::vector<screen_reads> asked;
    for (const screen_view &s : d.screens) {
        screen_reads r{};
        r.desktop = ask_property(s.root, d.a.net_current_desktop, 1);
        r.desktops = ask_property(s.root, d.a.net_number_of_desktops, 1);
        if (d.a.wm_workspaces != XCB_NONE)
            r.workspaces = ask_property(s.root, d.a.wm_workspaces, max_name_units);
        if (what & ask_client_lists)
            r.clients = ask_property(s.root, d.a.net_client_list, max_listed_clients);
        if (what & ask_tops)
            r.tree = xcb_query_tree(conn, s.root);
        asked.push_back(r);
    }
    return asked;
}

void read_screens(display_start &d, unsigned what, const std::vector<screen_reads> &asked) {
    for (std::size_t i = 0; i < asked.size(); ++i) {
        screen_view &s = d.screens[i];
        s.current_desktop = first_item(collect(xcb_get_property_reply, asked[i].desktop));
        s.desktops = first_item(collect(xcb_get_property_reply, asked[i].desktops));
        // Cleared first, so that a repeated read replaces the names instead of adding to them.
        s.workspaces.clear();
        if (d.a.wm_workspaces != XCB_NONE) {
            // The names one after another, each ended by a NUL.
            property names = collect(xcb_get_property_reply, asked[i].workspaces);
            if (has_property(names) && names->format == 8) {
                const char *bytes = static_cast<const char *>(xcb_get_property_value(names.get()));
                std::string all(
                    bytes, static_cast<std::size_t>(xcb_get_property_value_length(names.get())));
                // "one\0two\0" gives "one" and "two": `at` goes 0, 4, 8 and stops at the size, so
                // the last NUL adds no empty name. An empty name in the middle is kept, because
                // send_return looks names up by desktop number.
                for (std::size_t at = 0; at < all.size();) {
                    std::size_t end = std::min(all.find('\0', at), all.size());
                    s.workspaces.push_back(all.substr(at, end - at));
                    at = end + 1;
                }
            }
        }
        if (what & ask_client_lists) {
            std::vector<std::uint32_t> items =
                property_items(collect(xcb_get_property_reply, asked[i].clients));
            s.clients.assign(items.begin(), items.end());
        }
        if (what & ask_tops)
            s.tops = tree_children(collect(xcb_query_tree_reply, asked[i].tree));
        if (s.root == root && (what & ask_tops))
            d.tops = s.tops;
    }
}

// ask_tops is masked out of both calls alike, so the root's children stay as start_display found
// them. `with` may be empty; otherwise it runs before the flush, so what it queues leaves before
// any reply is waited for.
void read_display(display_start &d, unsigned what, const std::function<void()> &with) {
    std::vector<screen_reads> asked = ask_screens(d, what & ~unsigned{ask_tops});
    if (with)
        with();
    xcb_flush(conn);
    read_screens(d, what & ~unsigned{ask_tops}, asked);
}

} // namespace stowin
