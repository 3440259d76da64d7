// SPDX-License-Identifier: MIT
// Windows asked in batches, the client rule, and the search of the tree.
#include "windows.h"

#include <algorithm>
#include <utility>

namespace stowin {

// ---- Batches ------------------------------------------------------------------

namespace {

void collect_window(window_info &w) {
    unsigned what = w.asks;
    w.answered = true;
    if (what & ask_net_name)
        w.name = property_text(collect(xcb_get_property_reply, w.net_name_cookie));
    if (what & ask_wm_name) {
        property wm_name = collect(xcb_get_property_reply, w.name_cookie);
        if (w.name.empty())
            w.name = property_text(wm_name);
    }
    if (what & ask_attributes) {
        auto answer = collect(xcb_get_window_attributes_reply, w.attributes_cookie);
        w.exists = answer != nullptr;
        w.mapped = answer && answer->map_state != XCB_MAP_STATE_UNMAPPED;
        w.viewable = answer && answer->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    if (what & ask_marker) {
        property marker = collect(xcb_get_property_reply, w.marker_cookie);
        w.marked = has_property(marker);
        w.saved_state = property_items(marker);
    }
    if (what & ask_wm_state) {
        property state = collect(xcb_get_property_reply, w.wm_state_cookie);
        w.client = has_property(state);
        w.wm_state = first_item(state).value_or(withdrawn_state);
    }
    if (what & ask_net_state) {
        property state = collect(xcb_get_property_reply, w.net_state_cookie);
        w.has_net_state = has_property(state);
        w.net_state = property_items(state);
    }
    if (what & ask_tree) {
        if (auto tree = collect(xcb_query_tree_reply, w.tree_cookie)) {
            w.parent = tree->parent;
            w.root = tree->root;
            w.children = tree_children(tree);
        }
    }
    if (what & ask_desktop)
        w.desktop = first_item(collect(xcb_get_property_reply, w.desktop_cookie));
}

} // namespace

std::vector<window_info> windows_of(const history &ids, xcb_window_t root_window) {
    std::vector<window_info> windows(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        windows[i].id = as_window(ids[i]);
        windows[i].root = root_window;
    }
    return windows;
}

void send_asks(std::vector<window_info> &windows, std::size_t from, const atoms &a) {
    for (std::size_t i = from; i < windows.size(); ++i) {
        window_info &w = windows[i];
        unsigned what = w.asks;
        w.answered = false;
        if (what & ask_net_name)
            w.net_name_cookie = ask_property(w.id, a.net_wm_name, max_name_units);
        if (what & ask_wm_name)
            w.name_cookie = ask_property(w.id, a.wm_name, max_name_units);
        if (what & ask_attributes)
            w.attributes_cookie = xcb_get_window_attributes(conn, w.id);
        if (what & ask_marker)
            w.marker_cookie = ask_property(w.id, a.hidden, max_state_atoms);
        if (what & ask_wm_state)
            w.wm_state_cookie = ask_property(w.id, a.wm_state, 2);
        if (what & ask_net_state)
            w.net_state_cookie = ask_property(w.id, a.net_wm_state, max_state_atoms);
        if (what & ask_tree)
            w.tree_cookie = xcb_query_tree(conn, w.id);
        if (what & ask_desktop)
            w.desktop_cookie = ask_property(w.id, a.net_wm_desktop, 1);
        if (i - from >= windows_in_flight)
            collect_window(windows[i - windows_in_flight]);
    }
    // A batch may outgrow XCB's buffer, and waiting for a reply that is
    // already out sends nothing more: send the rest of the batch now.
    xcb_flush(conn);
}

void collect_windows(std::vector<window_info> &windows, std::size_t from) {
    for (std::size_t i = from; i < windows.size(); ++i)
        if (!windows[i].answered)
            collect_window(windows[i]);
}

void ask_windows(std::vector<window_info> &windows, const atoms &a, unsigned what,
                 std::size_t from) {
    for (std::size_t i = from; i < windows.size(); ++i)
        windows[i].asks = what;
    send_asks(windows, from, a);
}

void query_windows(std::vector<window_info> &windows, const atoms &a, unsigned what) {
    ask_windows(windows, a, what);
    collect_windows(windows);
}

// ---- The rule -------------------------------------------------------------------

constexpr std::uint32_t all_desktops = 0xffffffff;

bool out_of_view(const window_info &w, std::optional<std::uint32_t> current,
                 std::optional<std::uint32_t> desktops) {
    return current && w.desktop && *w.desktop != *current && *w.desktop != all_desktops &&
           (!desktops || *w.desktop < *desktops);
}

bool manager_running(xcb_get_window_attributes_cookie_t root_attributes) {
    auto answer = collect(xcb_get_window_attributes_reply, root_attributes);
    return answer && (answer->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

bool is_root(window_id id) {
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(conn)); s.rem > 0;
         xcb_screen_next(&s))
        if (s.data->root == id)
            return true;
    return false;
}

manager_view manager_named(xcb_window_t check) {
    return {check, ~xcb_get_setup(conn)->resource_id_mask};
}

xcb_window_t confirmed_check(xcb_window_t check, xcb_get_property_cookie_t cookie) {
    return first_item(collect(xcb_get_property_reply, cookie)) == check ? check : XCB_NONE;
}

bool on_screen(const window_info &w, const manager_view &m) {
    return w.viewable && !(w.client && w.wm_state == iconic_state) && !m.owns(w.id);
}

// ---- The search -----------------------------------------------------------------

namespace {

// The search stops at each client, which has WM_STATE, and goes down
// through the windows without it that its descent lets through.
bool descends(const window_search &s, std::size_t node) {
    const window_info &w = s.nodes[node];
    if (w.client || !w.exists)
        return false;
    switch (s.rule) {
    case descent::none:
        return false;
    case descent::viewable:
        return w.viewable;
    case descent::frames:
        // A minimized frame is unmapped, and still holds its client.
        return s.found[node] || is_root(w.parent);
    }
    return false;
}

void go_down(window_search &s, std::size_t node) {
    if (!descends(s, node))
        return;
    // A copy: adding a node may move the others.
    const std::vector<xcb_window_t> children = s.nodes[node].children;
    for (xcb_window_t child : children) {
        unsigned asks = s.down_asks;
        unsigned named = s.manager.owns(child) ? asks & ~unsigned{ask_names} : asks;
        std::size_t at = add_window(s, child, named, true);
        s.found[at] = true;
        s.inside[node].push_back(at);
    }
}

// Takes each climb as far up as the answers so far go.
void go_up(window_search &s) {
    for (climb &c : s.climbs) {
        while (c.end == XCB_NONE && !c.lost) {
            xcb_window_t at = c.path.empty() ? s.nodes[c.from].id : c.path.back();
            const window_info *w = c.path.empty() ? &s.nodes[c.from] : climbed_node(s, at);
            xcb_window_t parent = XCB_NONE;
            if (w != nullptr) {
                if (!w->answered)
                    break;
                if (s.stop_at_clients && w->client) {
                    c.end = at;
                    break;
                }
                parent = w->parent;
            } else {
                parent = s.parents.at(at);
            }
            // A window reparented between two rounds may show a loop.
            bool seen = parent == s.nodes[c.from].id ||
                        std::find(c.path.begin(), c.path.end(), parent) != c.path.end();
            if (parent == XCB_NONE || seen) {
                c.lost = true;
            } else if (is_root(parent)) {
                c.end = at;
                if (!c.path.empty())
                    c.path.pop_back();
            } else if (s.tops.contains(parent)) {
                c.end = parent;
            } else {
                c.path.push_back(parent);
                // A window whose parent a tree has told is passed through
                // unasked, unless the climb must see whether it is a client.
                bool known = s.climbed.contains(parent) ||
                             (s.trust_trees && !s.stop_at_clients && s.parents.contains(parent));
                if (!known)
                    s.climbed[parent] = add_window(s, parent, s.climb_asks);
            }
        }
    }
}

} // namespace

std::size_t add_window(window_search &s, xcb_window_t id, unsigned asks, bool search) {
    window_info &w = s.nodes.emplace_back();
    w.id = id;
    w.asks = asks;
    s.inside.emplace_back();
    s.searched.push_back(search);
    s.found.push_back(false);
    return s.nodes.size() - 1;
}

window_search search_down(const std::vector<xcb_window_t> &tops, descent rule, unsigned asks) {
    window_search s;
    s.rule = rule;
    s.down_asks = asks;
    for (xcb_window_t top : tops)
        add_window(s, top, asks, true);
    return s;
}

void search_inside(window_search &s, std::size_t node) {
    s.searched[node] = true;
    if (node < s.followed)
        go_down(s, node);
}

void climb_from(window_search &s, std::size_t node) { s.climbs.push_back({node, {}}); }

void send_round(window_search &s, const atoms &a) {
    if (s.sent == s.nodes.size())
        return;
    send_asks(s.nodes, s.sent, a);
    s.sent = s.nodes.size();
}

bool finish_round(window_search &s, const atoms &a) {
    send_round(s, a);
    std::size_t end = s.sent;
    collect_windows(s.nodes, s.followed);
    for (std::size_t i = s.followed; i < end; ++i) {
        for (xcb_window_t child : s.nodes[i].children)
            s.parents.emplace(child, s.nodes[i].id);
        if (s.searched[i])
            go_down(s, i);
    }
    s.followed = end;
    go_up(s);
    return s.sent < s.nodes.size();
}

void run_search(window_search &s, const atoms &a) {
    while (finish_round(s, a)) {
    }
}

namespace {

void clients_below(const window_search &s, std::size_t node, std::vector<std::size_t> &found) {
    for (std::size_t i : s.inside[node]) {
        if (s.nodes[i].client)
            found.push_back(i);
        else
            clients_below(s, i, found);
    }
}

} // namespace

std::vector<std::size_t> clients_inside(const window_search &s, std::size_t node) {
    std::vector<std::size_t> found;
    clients_below(s, node, found);
    return found;
}

const window_info *climbed_node(const window_search &s, xcb_window_t id) {
    auto at = s.climbed.find(id);
    return at == s.climbed.end() ? nullptr : &s.nodes[at->second];
}

// ---- What the commands look for ----------------------------------------------

window_search ask_for(window_id id, unsigned what, bool manager) {
    window_search s;
    s.rule = manager ? descent::frames : descent::none;
    s.stop_at_clients = manager;
    // Every window on the way up is asked all, so that the one the climb
    // stops at is known at once.
    s.climb_asks = what | ask_attributes | ask_wm_state | ask_tree;
    s.down_asks = s.climb_asks;
    add_window(s, as_window(id), s.climb_asks);
    return s;
}

std::optional<window_info> resolve(window_search s, const atoms &a) {
    finish_round(s, a);
    const window_info &given = s.nodes[0];
    if (!given.exists)
        return std::nullopt;
    // A window this tool hid is itself, wherever its manager left it.
    if (marked_here(given))
        return given;
    bool manager = s.rule == descent::frames;
    std::size_t top = 0;
    if (!is_root(given.parent) && given.parent != XCB_NONE && !(manager && given.client)) {
        climb_from(s, 0);
        run_search(s, a);
        const climb &c = s.climbs[0];
        const window_info *end = c.lost ? nullptr : climbed_node(s, c.end);
        if (end == nullptr || !end->exists)
            return std::nullopt; // gone meanwhile
        if (marked_here(*end))
            return *end;
        top = static_cast<std::size_t>(end - s.nodes.data());
    }
    if (manager) {
        search_inside(s, top);
        run_search(s, a);
    }
    std::vector<std::size_t> clients = clients_inside(s, top);
    for (std::size_t i : clients)
        if (s.nodes[i].viewable)
            return std::move(s.nodes[i]);
    if (!clients.empty())
        return std::move(s.nodes[clients[0]]);
    // A client in its frame has no WM_STATE for a moment while the manager
    // takes it in or lets it go. A window of another program than the
    // frame's is no decoration: the highest of that program's windows on
    // the way up stands for it, never the frame.
    if (manager && top != 0) {
        std::uint32_t owner_bits = ~xcb_get_setup(conn)->resource_id_mask;
        auto owner = [&](xcb_window_t w) { return w & owner_bits; };
        // The given window's node is read afresh: adding nodes moves them.
        xcb_window_t given_id = s.nodes[0].id;
        if (owner(given_id) != owner(s.nodes[top].id)) {
            std::size_t standing = 0;
            for (xcb_window_t up : s.climbs[0].path)
                if (const window_info *w = climbed_node(s, up); w && owner(up) == owner(given_id))
                    standing = static_cast<std::size_t>(w - s.nodes.data());
            return std::move(s.nodes[standing]);
        }
    }
    return std::move(s.nodes[top]);
}

} // namespace stowin
