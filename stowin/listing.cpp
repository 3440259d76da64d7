// SPDX-License-Identifier: MIT
// The listing: the root's children searched, or the manager's client list.
#include "listing.h"

#include "display.h"
#include "output.h"
#include "windows.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace stowin {

namespace {

// Listed once it has a name.
void print_if_shown(const window_info &w, const manager_view &m) {
    if (!w.name.empty() && on_screen(w, m))
        print_window_line(w.id, w.name);
}

// A searched root's child, or the clients found inside it in its place.
void print_in_place(const window_search &s, std::size_t top, const manager_view &m) {
    std::vector<std::size_t> clients;
    if (!s.nodes[top].client)
        clients = clients_inside(s, top);
    if (clients.empty())
        print_if_shown(s.nodes[top], m);
    for (std::size_t c : clients)
        print_if_shown(s.nodes[c], m);
}

// ---- Through the client list --------------------------------------------------

// What the listing through a client list has asked and learnt so far.
struct client_listing {
    window_search search;
    std::unordered_set<xcb_window_t> listed;
    std::unordered_map<xcb_window_t, std::size_t> top_at; // root's children asked, but clients
    std::vector<std::size_t> unnamed;                     // listed nodes whose names are unread
    std::vector<std::pair<std::size_t, std::size_t>> names; // WM_NAME nodes, and their clients
    bool placed = false;                                  // every climb is at its end
};

// Where a client stands in the root's child that holds it, for their order:
// the index of each window on the way down among its parent's children.
std::vector<std::size_t> place_in(const window_search &s, const climb &c,
                                  const std::vector<xcb_window_t> &top_children) {
    std::vector<xcb_window_t> down(c.path.rbegin(), c.path.rend());
    down.push_back(s.nodes[c.from].id);
    std::vector<std::size_t> place;
    const std::vector<xcb_window_t> none;
    const std::vector<xcb_window_t> *children = &top_children;
    for (xcb_window_t id : down) {
        auto at = std::find(children->begin(), children->end(), id);
        place.push_back(static_cast<std::size_t>(at - children->begin()));
        const window_info *w = id == s.nodes[c.from].id ? &s.nodes[c.from] : climbed_node(s, id);
        children = w != nullptr ? &w->children : &none;
    }
    return place;
}

std::map<xcb_window_t, std::vector<const climb *>> clients_by_top(const window_search &s) {
    std::map<xcb_window_t, std::vector<const climb *>> held;
    for (const climb &c : s.climbs)
        if (c.end != XCB_NONE)
            held[c.end].push_back(&c);
    return held;
}

// What the answers so far ask next: WM_NAME for a listed client on screen
// without _NET_WM_NAME, and once every client has its place, a look into
// the manager's root's children that hold none (a dock that it leaves out
// of its list may be there) and the windows on the way down in those that
// hold several, for their order.
void ask_next(client_listing &l, const std::vector<xcb_window_t> &tops) {
    window_search &s = l.search;
    for (auto [name, client] : l.names)
        if (s.nodes[name].answered)
            s.nodes[client].name = s.nodes[name].name;
    std::erase_if(l.unnamed, [&](std::size_t client) {
        const window_info w = s.nodes[client]; // a copy: adding a node may move the others
        if (!w.answered)
            return false;
        if (w.name.empty() && on_screen(w, s.manager))
            l.names.emplace_back(add_window(s, w.id, ask_wm_name), client);
        return true;
    });
    bool climbing = std::any_of(s.climbs.begin(), s.climbs.end(), [](const climb &c) {
        return c.end == XCB_NONE && !c.lost;
    });
    if (l.placed || climbing)
        return;
    l.placed = true;
    auto held = clients_by_top(s);
    for (xcb_window_t top : tops) {
        auto at = l.top_at.find(top);
        if (at == l.top_at.end() || !s.manager.owns(top) || held.contains(top))
            continue;
        // Only other programs' windows are searched inside the manager's:
        // its menus and panels may hold them by the hundred.
        const std::vector<xcb_window_t> children = s.nodes[at->second].children;
        for (xcb_window_t child : children)
            if (!s.manager.owns(child)) {
                std::size_t found = add_window(s, child, s.down_asks, true);
                s.inside[at->second].push_back(found);
            }
    }
    for (const auto &[top, clients] : held) {
        if (clients.size() < 2)
            continue;
        if (!l.top_at.contains(top))
            l.top_at[top] = add_window(s, top, ask_tree);
        for (const climb *c : clients)
            for (xcb_window_t up : c->path)
                if (!s.climbed.contains(up))
                    s.climbed[up] = add_window(s, up, ask_tree);
    }
}

void print_client_listing(const client_listing &l, const std::vector<xcb_window_t> &tops) {
    const window_search &s = l.search;
    auto held = clients_by_top(s);
    for (xcb_window_t top : tops) {
        if (auto h = held.find(top); h != held.end()) {
            std::vector<const climb *> &clients = h->second;
            if (clients.size() > 1) {
                const std::vector<xcb_window_t> &children = s.nodes[l.top_at.at(top)].children;
                std::map<const climb *, std::vector<std::size_t>> places;
                for (const climb *c : clients)
                    places[c] = place_in(s, *c, children);
                std::stable_sort(
                    clients.begin(), clients.end(),
                    [&](const climb *x, const climb *y) { return places[x] < places[y]; });
            }
            for (const climb *c : clients)
                print_if_shown(s.nodes[c->from], s.manager);
        } else if (auto at = l.top_at.find(top); at != l.top_at.end()) {
            print_in_place(s, at->second, s.manager);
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
    client_listing l;
    window_search &s = l.search;
    s.rule = descent::viewable;
    s.manager = m;
    s.down_asks = ask_names | ask_attributes | ask_wm_state | ask_tree;
    s.trust_trees = true;
    s.tops.insert(screen.tops.begin(), screen.tops.end());
    for (xcb_window_t c : listed)
        if (c != XCB_NONE && c <= max_window_id && l.listed.insert(c).second) {
            std::size_t at =
                add_window(s, c, ask_net_name | ask_attributes | ask_wm_state | ask_tree);
            climb_from(s, at);
            l.unnamed.push_back(at);
        }
    for (xcb_window_t top : screen.tops) {
        if (l.listed.contains(top))
            continue;
        l.top_at[top] = m.owns(top)
                            ? add_window(s, top, ask_tree)
                            : add_window(s, top, s.down_asks, true);
    }
    send_round(s, screen.a);
    if (confirmed_check(m.check, check_cookie) == XCB_NONE) {
        collect_windows(s.nodes);
        return false;
    }
    do {
        finish_round(s, screen.a);
        ask_next(l, screen.tops);
    } while (s.sent < s.nodes.size());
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
    unsigned what = ask_names | ask_attributes;
    if (screen.manager)
        what |= ask_wm_state | ask_tree;
    window_search s =
        search_down(screen.tops, screen.manager ? descent::viewable : descent::none, what);
    send_round(s, screen.a);
    if (m.check != XCB_NONE)
        m.check = confirmed_check(m.check, check_cookie);
    run_search(s, screen.a);
    for (std::size_t i = 0; i < screen.tops.size(); ++i)
        print_in_place(s, i, m);
    return 0;
}

} // namespace stowin
