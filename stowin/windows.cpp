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

// Sends the requests of windows[from] onward without waiting for each reply, which saves a round
// trip per window. Earlier entries are left alone, so a growing list can be asked in steps.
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
        // Keeps the number of unanswered windows bounded. If windows_in_flight were 3 and from 10,
        // sending window 13 would collect window 10, leaving 11 to 13 open. The index cannot fall
        // below from.
        if (i - from >= windows_in_flight)
            collect_window(windows[i - windows_in_flight]);
    }
    // A batch may outgrow XCB's buffer, and waiting for a reply that is
    // already out sends nothing more: send the rest of the batch now.
    xcb_flush(conn);
}

// Collects what send_asks left open. The answered flag skips windows it already collected while
// sending, whose cookies are used up. Every window from this index on must have been sent.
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

// The X server lets only one client at a time select substructure redirect on a window, and window
// managers select it on the root. Finding it in the masks of all clients therefore means a manager
// is running. A failed reply counts as no manager.
bool manager_running(xcb_get_window_attributes_cookie_t root_attributes) {
    auto answer = collect(xcb_get_window_attributes_reply, root_attributes);
    return answer && (answer->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

// Checks the root of each screen of the display, not just the one held in root.
bool is_root(window_id id) {
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(conn)); s.rem > 0;
         xcb_screen_next(&s))
        if (s.data->root == id)
            return true;
    return false;
}

// The bits outside resource_id_mask tell which client an X id was given to. A mask of 0x001fffff
// leaves 0xffe00000, under which 0x00a00003 and 0x00a00007 share the same client part.
manager_view manager_named(xcb_window_t check) {
    return {check, ~xcb_get_setup(conn)->resource_id_mask};
}

xcb_window_t confirmed_check(xcb_window_t check, xcb_get_property_cookie_t cookie) {
    return first_item(collect(xcb_get_property_reply, cookie)) == check ? check : XCB_NONE;
}

// A client in the iconic state does not count as on screen even while viewable, and neither do
// windows the manager owns.
bool on_screen(const window_info &w, const manager_view &m) {
    return w.viewable && !(w.client && w.wm_state == iconic_state) && !m.owns(w.id);
}

// ---- The search -----------------------------------------------------------------

std::size_t window_search::add(xcb_window_t id, unsigned asks, bool search) {
    window_info &w = nodes_.emplace_back();
    w.id = id;
    w.asks = asks;
    inside_.emplace_back();
    searched_.push_back(search);
    found_.push_back(false);
    return nodes_.size() - 1;
}

std::size_t window_search::add_inside(std::size_t node, xcb_window_t child, unsigned asks) {
    std::size_t at = add(child, asks, true);
    found_[at] = true;
    inside_[node].push_back(at);
    return at;
}

void window_search::search_inside(std::size_t node) {
    searched_[node] = true;
    if (node < followed_)
        go_down(node);
}

void window_search::climb_from(std::size_t node) { climbs_.push_back({node, {}}); }

void window_search::ask_on_the_way(const climb &c, unsigned asks) {
    for (xcb_window_t up : c.path)
        if (!climbed_.contains(up))
            climbed_[up] = add(up, asks);
}

void window_search::send_round(const atoms &a) {
    if (!asking())
        return;
    send_asks(nodes_, sent_, a);
    sent_ = nodes_.size();
}

bool window_search::finish_round(const atoms &a) {
    send_round(a);
    std::size_t end = sent_;
    collect_windows(nodes_, followed_);
    for (std::size_t i = followed_; i < end; ++i) {
        for (xcb_window_t child : nodes_[i].children)
            parents_.emplace(child, nodes_[i].id);
        if (searched_[i])
            go_down(i);
    }
    followed_ = end;
    go_up();
    return asking();
}

void window_search::run(const atoms &a) {
    while (finish_round(a)) {
    }
}

void window_search::collect_sent() { collect_windows(nodes_); }

bool window_search::climbing() const {
    return std::any_of(climbs_.begin(), climbs_.end(),
                       [](const climb &c) { return c.end == XCB_NONE && !c.lost; });
}

std::vector<std::size_t> window_search::clients_inside(std::size_t node) const {
    std::vector<std::size_t> found;
    clients_below(node, found);
    return found;
}

std::optional<std::size_t> window_search::climbed(xcb_window_t id) const {
    auto at = climbed_.find(id);
    return at == climbed_.end() ? std::nullopt : std::optional<std::size_t>(at->second);
}

// The search stops at each client, which has WM_STATE, and goes down
// through the windows without it that its descent lets through.
bool window_search::descends(std::size_t node) const {
    const window_info &w = nodes_[node];
    if (w.client || !w.exists)
        return false;
    switch (how_.rule) {
    case descent::none:
        return false;
    case descent::viewable:
        return w.viewable;
    case descent::frames:
        // A minimized frame is unmapped, and still holds its client.
        return found_[node] || is_root(w.parent);
    }
    return false;
}

void window_search::go_down(std::size_t node) {
    if (!descends(node))
        return;
    // A copy: adding a node may move the others.
    const std::vector<xcb_window_t> children = nodes_[node].children;
    for (xcb_window_t child : children) {
        unsigned asks = how_.down_asks;
        add_inside(node, child, how_.manager.owns(child) ? asks & ~unsigned{ask_names} : asks);
    }
}

// Takes each climb as far up as the answers so far go.
void window_search::go_up() {
    for (climb &c : climbs_) {
        while (c.end == XCB_NONE && !c.lost) {
            xcb_window_t at = c.path.empty() ? nodes_[c.from].id : c.path.back();
            std::optional<xcb_window_t> parent = next_up(c, at);
            if (!parent)
                break;
            step_up(c, at, *parent);
        }
    }
}

// The parent of `at`, the window a climb has reached; unset while its
// answer is still to come, or when the climb ends there, at a client.
std::optional<xcb_window_t> window_search::next_up(climb &c, xcb_window_t at) {
    std::optional<std::size_t> at_node = c.path.empty() ? c.from : climbed(at);
    if (!at_node)
        return parents_.at(at); // passed unasked: a tree told
    const window_info &w = nodes_[*at_node];
    if (!w.answered)
        return std::nullopt;
    if (how_.stop_at_clients && w.client) {
        c.end = at;
        return std::nullopt;
    }
    return w.parent;
}

// Takes a climb from `at` to its parent: the end at the root or a root's
// child, else one window further.
void window_search::step_up(climb &c, xcb_window_t at, xcb_window_t parent) {
    // A window reparented between two rounds may show a loop.
    bool seen = parent == nodes_[c.from].id ||
                std::find(c.path.begin(), c.path.end(), parent) != c.path.end();
    if (parent == XCB_NONE || seen) {
        c.lost = true;
    } else if (is_root(parent)) {
        c.end = at;
        if (!c.path.empty())
            c.path.pop_back();
    } else if (how_.tops.contains(parent)) {
        c.end = parent;
    } else {
        c.path.push_back(parent);
        // A window whose parent a tree has told is passed through unasked,
        // unless the climb must see whether it is a client.
        bool known = climbed_.contains(parent) ||
                     (how_.trust_trees && !how_.stop_at_clients && parents_.contains(parent));
        if (!known)
            climbed_[parent] = add(parent, how_.climb_asks);
    }
}

void window_search::clients_below(std::size_t node, std::vector<std::size_t> &found) const {
    for (std::size_t i : inside_[node]) {
        if (nodes_[i].client)
            found.push_back(i);
        else
            clients_below(i, found);
    }
}

window_search search_down(const std::vector<xcb_window_t> &tops, search_settings how) {
    unsigned asks = how.down_asks;
    window_search s(std::move(how));
    for (xcb_window_t top : tops)
        s.add(top, asks, true);
    return s;
}

// ---- What the commands look for ----------------------------------------------

window_search ask_for(window_id id, unsigned what, bool manager) {
    search_settings how;
    how.rule = manager ? descent::frames : descent::none;
    how.stop_at_clients = manager;
    // Every window on the way up is asked all, so that the one the climb
    // stops at is known at once.
    how.climb_asks = what | ask_attributes | ask_wm_state | ask_tree;
    how.down_asks = how.climb_asks;
    window_search s(std::move(how));
    s.add(as_window(id), s.settings().climb_asks);
    return s;
}

std::optional<window_info> resolve(window_search s, const atoms &a) {
    s.finish_round(a);
    const window_info &given = s.node(0);
    if (!given.exists)
        return std::nullopt;
    // A window this tool hid is itself, wherever its manager left it.
    if (marked_here(given))
        return given;
    bool manager = s.settings().rule == descent::frames;
    std::size_t top = 0;
    if (!is_root(given.parent) && given.parent != XCB_NONE && !(manager && given.client)) {
        s.climb_from(0);
        s.run(a);
        const climb &c = s.climbs()[0];
        std::optional<std::size_t> end = c.lost ? std::nullopt : s.climbed(c.end);
        if (!end || !s.node(*end).exists)
            return std::nullopt; // gone meanwhile
        if (marked_here(s.node(*end)))
            return s.node(*end);
        top = *end;
    }
    if (manager) {
        s.search_inside(top);
        s.run(a);
    }
    std::vector<std::size_t> clients = s.clients_inside(top);
    for (std::size_t i : clients)
        if (s.node(i).viewable)
            return s.node(i);
    if (!clients.empty())
        return s.node(clients[0]);
    // A client in its frame has no WM_STATE for a moment while the manager
    // takes it in or lets it go. A window of another program than the
    // frame's is no decoration: the highest of that program's windows on
    // the way up stands for it, never the frame.
    if (manager && top != 0) {
        std::uint32_t owner_bits = ~xcb_get_setup(conn)->resource_id_mask;
        auto owner = [&](xcb_window_t w) { return w & owner_bits; };
        xcb_window_t given_id = s.node(0).id;
        if (owner(given_id) != owner(s.node(top).id)) {
            std::size_t standing = 0;
            for (xcb_window_t up : s.climbs()[0].path)
                if (std::optional<std::size_t> w = s.climbed(up); w && owner(up) == owner(given_id))
                    standing = *w;
            return s.node(standing);
        }
    }
    return s.node(top);
}

} // namespace stowin
