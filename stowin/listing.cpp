// SPDX-License-Identifier: MIT
// The listing: the root's children searched, or the manager's client list.
#include "listing.h"

#include "display.h"
#include "output.h"
#include "windows.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace stowin {

namespace {

// Listed once it has a name.
void print_if_shown(const window_info &w, const std::string &name, const manager_view &m) {
    if (!name.empty() && on_screen(w, m))
        print_window_line(w.id, name);
}

// A searched root's child, or the clients found inside it in its place.
void print_in_place(const window_search &s, std::size_t top, const manager_view &m) {
    std::vector<std::size_t> clients;
    if (!s.node(top).client)
        clients = s.clients_inside(top);
    if (clients.empty())
        print_if_shown(s.node(top), s.node(top).name, m);
    for (std::size_t c : clients)
        print_if_shown(s.node(c), s.node(c).name, m);
}

// ---- Through the client list --------------------------------------------------

// What the listing through a client list has asked and learnt so far.
struct client_listing {
    window_search search;
    std::unordered_set<xcb_window_t> listed;
    std::unordered_map<xcb_window_t, std::size_t> top_at; // root's children asked, but clients
    std::vector<std::size_t> unnamed;                     // listed nodes whose names are unread
    std::unordered_map<std::size_t, std::size_t> wm_names; // WM_NAME nodes, by client
    bool placed = false;                                   // every climb is at its end

    // A listed client's name: _NET_WM_NAME, else the WM_NAME asked after it.
    const std::string &name(std::size_t client) const {
        auto at = wm_names.find(client);
        return search.node(at == wm_names.end() ? client : at->second).name;
    }
};

// Where a client stands in the root's child that holds it, for their order:
// the index of each window on the way down among its parent's children.
std::vector<std::size_t> place_in(const window_search &s, const climb &c,
                                  const std::vector<xcb_window_t> &top_children) {
    std::vector<xcb_window_t> down(c.path.rbegin(), c.path.rend());
    down.push_back(s.node(c.from).id);
    std::vector<std::size_t> place;
    const std::vector<xcb_window_t> none;
    const std::vector<xcb_window_t> *children = &top_children;
    for (xcb_window_t id : down) {
        auto at = std::find(children->begin(), children->end(), id);
        place.push_back(static_cast<std::size_t>(at - children->begin()));
        std::optional<std::size_t> w = id == s.node(c.from).id ? c.from : s.climbed(id);
        children = w ? &s.node(*w).children : &none;
    }
    return place;
}

std::map<xcb_window_t, std::vector<const climb *>> clients_by_top(const window_search &s) {
    std::map<xcb_window_t, std::vector<const climb *>> held;
    for (const climb &c : s.climbs())
        if (c.end != XCB_NONE)
            held[c.end].push_back(&c);
    return held;
}

// WM_NAME for a listed client on screen without _NET_WM_NAME, once its
// answers are in.
void ask_names_missing(client_listing &l) {
    window_search &s = l.search;
    std::erase_if(l.unnamed, [&](std::size_t client) {
        const window_info &w = s.node(client);
        if (!w.answered)
            return false;
        if (w.name.empty() && on_screen(w, s.settings().manager)) {
            xcb_window_t id = w.id; // adding a node may move the others
            l.wm_names[client] = s.add(id, ask_wm_name);
        }
        return true;
    });
}

// What the answers so far ask next: the missing names, and once every
// client has its place, a look into the manager's root's children that
// hold none (a dock that it leaves out of its list may be there) and the
// windows on the way down in those that hold several, for their order.
void ask_next(client_listing &l, const std::vector<xcb_window_t> &tops) {
    window_search &s = l.search;
    ask_names_missing(l);
    if (l.placed || s.climbing())
        return;
    l.placed = true;
    const manager_view &m = s.settings().manager;
    auto held = clients_by_top(s);
    for (xcb_window_t top : tops) {
        auto at = l.top_at.find(top);
        if (at == l.top_at.end() || !m.owns(top) || held.contains(top))
            continue;
        // Only other programs' windows are searched inside the manager's:
        // its menus and panels may hold them by the hundred.
        const std::vector<xcb_window_t> children = s.node(at->second).children;
        for (xcb_window_t child : children)
            if (!m.owns(child))
                s.add_inside(at->second, child, s.settings().down_asks);
    }
    for (const auto &[top, clients] : held) {
        if (clients.size() < 2)
            continue;
        if (!l.top_at.contains(top))
            l.top_at[top] = s.add(top, ask_tree);
        for (const climb *c : clients)
            s.ask_on_the_way(*c, ask_tree);
    }
}

void print_client_listing(const client_listing &l, const std::vector<xcb_window_t> &tops) {
    const window_search &s = l.search;
    const manager_view &m = s.settings().manager;
    auto held = clients_by_top(s);
    for (xcb_window_t top : tops) {
        if (auto h = held.find(top); h != held.end()) {
            std::vector<const climb *> &clients = h->second;
            if (clients.size() > 1) {
                const std::vector<xcb_window_t> &children = s.node(l.top_at.at(top)).children;
                std::map<const climb *, std::vector<std::size_t>> places;
                for (const climb *c : clients)
                    places[c] = place_in(s, *c, children);
                std::stable_sort(
                    clients.begin(), clients.end(),
                    [&](const climb *x, const climb *y) { return places[x] < places[y]; });
            }
            for (const climb *c : clients)
                print_if_shown(s.node(c->from), l.name(c->from), m);
        } else if (auto at = l.top_at.find(top); at != l.top_at.end()) {
            print_in_place(s, at->second, m);
        }
    }
}

// The listing under a manager that keeps _NET_CLIENT_LIST: it reads the
// listed clients, never the manager's decorations. Each client is climbed
// to the root's child that holds it, and is listed in that child's place.
// The root's other children are searched as without a list: other
// programs' at once, the manager's once no listed client is known to be in
// them. The manager's are asked their children with the clients, so that a
// client a level below them is placed without a round of its own. The first
// batch carries `check_cookie`; false, with nothing printed, when the check
// window does not confirm the manager, so that the list is a dead one's.
bool list_listed_clients(const display_start &screen, const std::vector<xcb_window_t> &listed,
                         const manager_view &m, xcb_get_property_cookie_t check_cookie) {
    search_settings how;
    how.rule = descent::viewable;
    how.manager = m;
    how.down_asks = ask_names | ask_attributes | ask_wm_state | ask_tree;
    how.trust_trees = true;
    how.tops.insert(screen.tops.begin(), screen.tops.end());
    client_listing l;
    window_search &s = l.search;
    s = window_search(std::move(how));
    for (xcb_window_t c : listed)
        if (c != XCB_NONE && c <= max_window_id && l.listed.insert(c).second) {
            std::size_t at = s.add(c, ask_net_name | ask_attributes | ask_wm_state | ask_tree);
            s.climb_from(at);
            l.unnamed.push_back(at);
        }
    for (xcb_window_t top : screen.tops) {
        if (l.listed.contains(top))
            continue;
        l.top_at[top] =
            m.owns(top) ? s.add(top, ask_tree) : s.add(top, s.settings().down_asks, true);
    }
    s.send_round(screen.a);
    if (confirmed_check(m.check, check_cookie) == XCB_NONE) {
        s.collect_sent();
        return false;
    }
    do {
        s.finish_round(screen.a);
        ask_next(l, screen.tops);
    } while (s.asking());
    print_client_listing(l, screen.tops);
    return true;
}

} // namespace

int list_visible_windows() {
    display_start screen = start_display(ask_tops);
    manager_view m;
    xcb_get_property_cookie_t check_cookie{};
    if (screen.manager) {
        xcb_get_property_cookie_t check_request =
            ask_property(root, screen.a.net_supporting_wm_check, 1);
        xcb_get_property_cookie_t list_request =
            ask_property(root, screen.a.net_client_list, max_listed_clients);
        auto check = first_item(collect(xcb_get_property_reply, check_request));
        property list = collect(xcb_get_property_reply, list_request);
        m = manager_named(check.value_or(XCB_NONE));
        if (m.check != XCB_NONE) {
            check_cookie = ask_property(m.check, screen.a.net_supporting_wm_check, 1);
            if (has_property(list)) {
                if (list_listed_clients(screen, property_items(list), m, check_cookie))
                    return 0;
                m.check = XCB_NONE;
            }
        }
    }
    // The search goes out with the check, and reads the check's answer after.
    search_settings how;
    how.rule = screen.manager ? descent::viewable : descent::none;
    how.down_asks = ask_names | ask_attributes;
    if (screen.manager)
        how.down_asks |= ask_wm_state | ask_tree;
    window_search s = search_down(screen.tops, std::move(how));
    s.send_round(screen.a);
    if (m.check != XCB_NONE)
        m.check = confirmed_check(m.check, check_cookie);
    s.run(screen.a);
    for (std::size_t i = 0; i < screen.tops.size(); ++i)
        print_in_place(s, i, m);
    return 0;
}

} // namespace stowin
