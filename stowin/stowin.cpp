// SPDX-License-Identifier: MIT
// stowin: lists the visible top-level windows, hides (unmaps) and shows
// (maps) windows, and remembers the ids it hid so they can be restored.

#include "core.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef STOWIN_HIDDEN_FILE
#error "STOWIN_HIDDEN_FILE must name the history file"
#endif

namespace {

xcb_connection_t *d = nullptr;
xcb_window_t root = 0;
const char *const HIDDEN_FILE = STOWIN_HIDDEN_FILE;

// X resource ids have 29 bits; a larger number names no window, and is never
// cut down onto one that does.
constexpr window_id max_window_id = 0x1fffffff;

// ---- The X conversation -----------------------------------------------------
//
// Every step sends all of its requests, then collects the replies, so a
// command costs a few round trips however many windows it touches.

struct c_free {
    void operator()(void *p) const { std::free(p); }
};
template <class T> using reply = std::unique_ptr<T, c_free>;

// Turns a cookie into its reply; a rejected query is an empty answer.
template <class Reply, class Cookie>
reply<Reply> collect(Reply *(*get)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                     Cookie cookie) {
    xcb_generic_error_t *error = nullptr;
    reply<Reply> r(get(d, cookie, &error));
    std::free(error);
    return r;
}

bool connection_lost = false;

bool check_connection() {
    if (xcb_connection_has_error(d) == 0)
        return true;
    if (!connection_lost)
        std::fputs("[stowin] Lost the connection to the X server\n", stderr);
    connection_lost = true;
    return false;
}

// The texts of the core protocol's errors, as X clients have always shown them.
const char *error_text(std::uint8_t code, char (&number)[8]) {
    static constexpr const char *texts[] = {
        nullptr,
        "BadRequest (invalid request code or no such operation)",
        "BadValue (integer parameter out of range for operation)",
        "BadWindow (invalid Window parameter)",
        "BadPixmap (invalid Pixmap parameter)",
        "BadAtom (invalid Atom parameter)",
        "BadCursor (invalid Cursor parameter)",
        "BadFont (invalid Font parameter)",
        "BadMatch (invalid parameter attributes)",
        "BadDrawable (invalid Pixmap or Window parameter)",
        "BadAccess (attempt to access private resource denied)",
        "BadAlloc (insufficient resources for operation)",
        "BadColor (invalid Colormap parameter)",
        "BadGC (invalid GC parameter)",
        "BadIDChoice (invalid resource ID chosen for this connection)",
        "BadName (named color or font does not exist)",
        "BadLength (poly request too large or internal Xlib length error)",
        "BadImplementation (server does not implement operation)",
    };
    if (code > 0 && code < std::size(texts))
        return texts[code];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(code));
    return number;
}

// Waits until the server has answered `requests` (one sync for them all) and
// reports each one it rejected. `took`, when given, says which took effect.
bool confirm(const std::vector<xcb_void_cookie_t> &requests, std::vector<bool> *took = nullptr) {
    bool ok = true;
    for (xcb_void_cookie_t cookie : requests) {
        reply<xcb_generic_error_t> error(xcb_request_check(d, cookie));
        if (error) {
            char number[8];
            std::fprintf(stderr, "[stowin] X request %u on 0x%x failed: %s\n",
                         static_cast<unsigned>(error->major_code), error->resource_id,
                         error_text(error->error_code, number));
            ok = false;
        }
        if (took != nullptr)
            took->push_back(!error);
    }
    return check_connection() && ok;
}

// ---- Atoms ----------------------------------------------------------------

struct atoms {
    xcb_atom_t net_wm_name = XCB_NONE;
    xcb_atom_t wm_name = XCB_NONE;
    xcb_atom_t hidden = XCB_NONE; // the marker on a window this tool hid
    xcb_atom_t atom = XCB_NONE;
    xcb_atom_t wm_state = XCB_NONE;
    xcb_atom_t net_wm_state = XCB_NONE;
    xcb_atom_t net_wm_state_hidden = XCB_NONE;
    xcb_atom_t net_active_window = XCB_NONE;
};

constexpr const char *atom_names[] = {
    "_NET_WM_NAME", "WM_NAME",          "_STOWIN_HIDDEN",          "ATOM",
    "WM_STATE",     "_NET_WM_STATE",    "_NET_WM_STATE_HIDDEN",    "_NET_ACTIVE_WINDOW",
};
constexpr std::size_t atom_count = std::size(atom_names);

using atom_cookies = std::array<xcb_intern_atom_cookie_t, atom_count>;

// Looked up by name on every run, sent with the first batch of a command.
atom_cookies ask_atoms() {
    atom_cookies cookies;
    for (std::size_t i = 0; i < atom_count; ++i)
        cookies[i] = xcb_intern_atom(d, 0, static_cast<std::uint16_t>(std::strlen(atom_names[i])),
                                     atom_names[i]);
    return cookies;
}

atoms collect_atoms(const atom_cookies &cookies) {
    auto get = [&](std::size_t i) -> xcb_atom_t {
        auto r = collect(xcb_intern_atom_reply, cookies[i]);
        return r ? r->atom : XCB_NONE;
    };
    // In the order of atom_names; a braced list is evaluated left to right.
    return {get(0), get(1), get(2), get(3), get(4), get(5), get(6), get(7)};
}

// ---- Window queries -------------------------------------------------------

xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property) {
    // The largest length asks for the whole value.
    return xcb_get_property(d, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX);
}

using property = reply<xcb_get_property_reply_t>;

bool has_property(const property &r) { return r && r->type != XCB_NONE; }

// A property's bytes up to the first NUL; empty when there is none.
std::string property_text(const property &r) {
    if (!has_property(r))
        return {};
    const char *bytes = static_cast<const char *>(xcb_get_property_value(r.get()));
    std::size_t size = static_cast<std::size_t>(xcb_get_property_value_length(r.get()));
    if (r->format != 32)
        return {bytes, strnlen(bytes, size)};
    // The X library hands format-32 items over as native longs, so a
    // format-32 "name" always read as those bytes, cut at the first NUL;
    // read it the same way.
    std::string wide;
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        std::int32_t item;
        std::memcpy(&item, bytes + at, 4);
        long widened = item;
        wide.append(reinterpret_cast<const char *>(&widened), sizeof widened);
    }
    return wide.substr(0, strnlen(wide.data(), wide.size()));
}

// A format-32 property's items: atoms, window ids, states.
std::vector<std::uint32_t> property_items(const property &r) {
    if (!has_property(r) || r->format != 32)
        return {};
    const auto *items = static_cast<const std::uint32_t *>(xcb_get_property_value(r.get()));
    return {items, items + xcb_get_property_value_length(r.get()) / 4};
}

// ICCCM's WM_STATE values.
constexpr std::uint32_t withdrawn_state = 0;

// What a command needs of one window: its cookies, then its answers.
struct window_info {
    xcb_window_t id = 0;

    xcb_get_property_cookie_t net_name_cookie{}, name_cookie{}, marker_cookie{},
        wm_state_cookie{}, net_state_cookie{};
    xcb_get_window_attributes_cookie_t attributes_cookie{};
    xcb_query_tree_cookie_t tree_cookie{};

    bool exists = false;
    bool viewable = false;
    std::string name; // _NET_WM_NAME, or WM_NAME when that is empty
    bool marked = false;
    std::vector<xcb_atom_t> saved_state; // the marker's copy of _NET_WM_STATE
    bool client = false;                 // it has WM_STATE
    std::uint32_t wm_state = withdrawn_state;
    bool has_net_state = false;
    std::vector<xcb_atom_t> net_state;
    xcb_window_t parent = XCB_NONE;
    std::vector<xcb_window_t> children;
};

// What to ask of each window in a batch.
enum ask : unsigned {
    ask_names = 1,
    ask_attributes = 2,
    ask_marker = 4,
    ask_wm_state = 8,
    ask_net_state = 16,
    ask_tree = 32,
};

void ask_windows(std::vector<window_info> &windows, std::size_t from, const atoms &a,
                 unsigned what) {
    for (std::size_t i = from; i < windows.size(); ++i) {
        window_info &w = windows[i];
        if (what & ask_names) {
            w.net_name_cookie = ask_property(w.id, a.net_wm_name);
            w.name_cookie = ask_property(w.id, a.wm_name);
        }
        if (what & ask_attributes)
            w.attributes_cookie = xcb_get_window_attributes(d, w.id);
        if (what & ask_marker)
            w.marker_cookie = ask_property(w.id, a.hidden);
        if (what & ask_wm_state)
            w.wm_state_cookie = ask_property(w.id, a.wm_state);
        if (what & ask_net_state)
            w.net_state_cookie = ask_property(w.id, a.net_wm_state);
        if (what & ask_tree)
            w.tree_cookie = xcb_query_tree(d, w.id);
    }
    // A batch may outgrow XCB's buffer, and waiting for a reply that is
    // already out sends nothing more: send the rest of the batch now.
    xcb_flush(d);
}

void collect_windows(std::vector<window_info> &windows, std::size_t from, unsigned what) {
    for (std::size_t i = from; i < windows.size(); ++i) {
        window_info &w = windows[i];
        if (what & ask_names) {
            w.name = property_text(collect(xcb_get_property_reply, w.net_name_cookie));
            property wm_name = collect(xcb_get_property_reply, w.name_cookie);
            if (w.name.empty())
                w.name = property_text(wm_name);
        }
        if (what & ask_attributes) {
            auto r = collect(xcb_get_window_attributes_reply, w.attributes_cookie);
            w.exists = r != nullptr;
            w.viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        }
        if (what & ask_marker) {
            property r = collect(xcb_get_property_reply, w.marker_cookie);
            w.marked = has_property(r);
            w.saved_state = property_items(r);
        }
        if (what & ask_wm_state) {
            property r = collect(xcb_get_property_reply, w.wm_state_cookie);
            w.client = has_property(r);
            auto items = property_items(r);
            w.wm_state = items.empty() ? withdrawn_state : items[0];
        }
        if (what & ask_net_state) {
            property r = collect(xcb_get_property_reply, w.net_state_cookie);
            w.has_net_state = has_property(r);
            w.net_state = property_items(r);
        }
        if (what & ask_tree) {
            if (auto r = collect(xcb_query_tree_reply, w.tree_cookie)) {
                const xcb_window_t *children = xcb_query_tree_children(r.get());
                w.parent = r->parent;
                w.children.assign(children, children + xcb_query_tree_children_length(r.get()));
            }
        }
    }
}

void query_windows(std::vector<window_info> &windows, const atoms &a, unsigned what) {
    ask_windows(windows, 0, a, what);
    collect_windows(windows, 0, what);
}

// An id past 29 bits asks about window 0, which never exists.
std::vector<window_info> windows_of(const history &ids) {
    std::vector<window_info> windows(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        windows[i].id = static_cast<xcb_window_t>(ids[i] <= max_window_id ? ids[i] : 0);
    return windows;
}

// A window manager is running when some client redirects the root's
// children; only then can a window be a frame with a client inside.
bool manager_running(xcb_get_window_attributes_cookie_t root_attributes) {
    auto r = collect(xcb_get_window_attributes_reply, root_attributes);
    return r && (r->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

// Windows and the windows inside them, fetched a level at a time: each
// level's requests go out together. The search stops at each client, which
// has WM_STATE, and goes down through the windows without it that `how`
// lets through.
enum class search {
    none,     // no manager: there are no frames
    viewable, // the listing: through what is on screen
    frames,   // an id given for hide or show: through any child of the root
};

struct window_tree {
    std::vector<window_info> nodes;               // the tops first
    std::vector<std::vector<std::size_t>> inside; // searched children, by node
};

bool descend(const window_info &w, bool top, search how) {
    if (w.client || !w.exists)
        return false;
    switch (how) {
    case search::none:
        return false;
    case search::viewable:
        return w.viewable;
    case search::frames:
        // A minimized frame is unmapped, and still holds its client.
        return !top || w.parent == root;
    }
    return false;
}

window_tree explore(const history &tops, const atoms &a, unsigned what, search how) {
    window_tree t;
    t.nodes = windows_of(tops);
    if (how != search::none)
        what |= ask_attributes | ask_wm_state | ask_tree;
    std::size_t level = 0;
    while (level < t.nodes.size()) {
        std::size_t end = t.nodes.size();
        ask_windows(t.nodes, level, a, what);
        collect_windows(t.nodes, level, what);
        t.inside.resize(end);
        for (std::size_t i = level; i < end; ++i) {
            if (!descend(t.nodes[i], level == 0, how))
                continue;
            const std::vector<xcb_window_t> children = t.nodes[i].children;
            for (xcb_window_t child : children) {
                t.inside[i].push_back(t.nodes.size());
                t.nodes.emplace_back().id = child;
            }
        }
        level = end;
    }
    t.inside.resize(t.nodes.size());
    return t;
}

// The clients inside node `top`, depth first and bottom to top.
void clients_inside(const window_tree &t, std::size_t top, std::vector<std::size_t> &found) {
    for (std::size_t i : t.inside[top]) {
        if (t.nodes[i].client)
            found.push_back(i);
        else
            clients_inside(t, i, found);
    }
}

// The window that an id given for hide or show stands for. A frame stands
// for the first viewable client inside it (a tabbed frame holds several),
// or its one client when minimized, since unmapping the frame behind its
// manager's back loses the window.
std::optional<window_info> resolve(window_id id, const atoms &a, unsigned what, bool manager) {
    window_tree t = explore({id}, a, what | ask_attributes, manager ? search::frames : search::none);
    if (!t.nodes[0].exists)
        return std::nullopt;
    std::vector<std::size_t> clients;
    clients_inside(t, 0, clients);
    for (std::size_t i : clients)
        if (t.nodes[i].viewable)
            return std::move(t.nodes[i]);
    if (!clients.empty())
        return std::move(t.nodes[clients[0]]);
    return std::move(t.nodes[0]);
}

// Control bytes in a name could start a listing line of their own or reach
// the terminal, so they show as '?'. Every other byte passes raw.
void print_window_line(window_id window, std::string name) {
    for (char &c : name)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            c = '?';
    std::printf("0x%lx \t", window);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::putchar('\n');
    std::fflush(stdout);
}

// ---- Hiding and showing -----------------------------------------------------

// The marker says that this tool hid the window, and keeps the window's
// _NET_WM_STATE, which its manager drops when the window is withdrawn. It
// lives and dies with the window, so a recorded id without it names some
// other window.
xcb_void_cookie_t set_marker(const window_info &w, const atoms &a) {
    std::vector<xcb_atom_t> state = w.saved_state;
    // Hidden once already, a window may have lost its state to its manager.
    if (w.has_net_state && (w.viewable || !w.marked)) {
        state = w.net_state;
        std::erase(state, a.net_wm_state_hidden);
    }
    return xcb_change_property_checked(d, XCB_PROP_MODE_REPLACE, w.id, a.hidden, a.atom, 32,
                                       static_cast<std::uint32_t>(state.size()), state.data());
}

xcb_void_cookie_t drop_marker(xcb_window_t window, const atoms &a) {
    return xcb_delete_property_checked(d, window, a.hidden);
}

// Unmaps the window, and tells its manager too: a minimized window is
// unmapped already, so only the synthetic UnmapNotify that ICCCM asks for
// makes the manager withdraw it.
void withdraw(xcb_window_t window, std::vector<xcb_void_cookie_t> &requests) {
    requests.push_back(xcb_unmap_window_checked(d, window));
    xcb_unmap_notify_event_t notify{};
    notify.response_type = XCB_UNMAP_NOTIFY;
    notify.event = root;
    notify.window = window;
    char event[32] = {}; // every event goes on the wire as 32 bytes
    static_assert(sizeof notify <= sizeof event);
    std::memcpy(event, &notify, sizeof notify);
    requests.push_back(xcb_send_event_checked(
        d, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        event));
}

// A manager honours _NET_WM_STATE on a window that is being mapped, but
// only once it has withdrawn it, in its own time: wait for that, briefly.
void wait_until_withdrawn(std::vector<window_info *> windows, const atoms &a) {
    std::erase_if(windows, [](const window_info *w) {
        return w->saved_state.empty() || w->viewable || w->wm_state == withdrawn_state;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!windows.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<xcb_get_property_cookie_t> cookies;
        cookies.reserve(windows.size());
        for (window_info *w : windows)
            cookies.push_back(ask_property(w->id, a.wm_state));
        xcb_flush(d);
        std::vector<window_info *> waiting;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            auto items = property_items(collect(xcb_get_property_reply, cookies[i]));
            if (!items.empty() && items[0] != withdrawn_state)
                waiting.push_back(windows[i]);
        }
        windows = std::move(waiting);
    }
}

// Puts back the state kept in the marker, then maps the window.
void map_as_it_was(const window_info &w, const atoms &a, std::vector<xcb_void_cookie_t> &requests) {
    if (!w.saved_state.empty())
        requests.push_back(xcb_change_property_checked(
            d, XCB_PROP_MODE_REPLACE, w.id, a.net_wm_state, a.atom, 32,
            static_cast<std::uint32_t>(w.saved_state.size()), w.saved_state.data()));
    requests.push_back(xcb_map_window_checked(d, w.id));
}

// ---- Commands -------------------------------------------------------------

void print_help() {
    std::fputs("stowin - hide/show windows from tray\n"
               "\n"
               "Usage:\n"
               "  stowin            List visible windows\n"
               "  stowin hide <win> Hide window <win> (hex id)\n"
               "  stowin show <win> Show window <win> (hex id)\n"
               "  stowin restore    Show all hidden windows\n"
               "  stowin list       List hidden windows\n"
               "  stowin clear      Clear hidden windows history\n"
               "  stowin help       Show this help message\n",
               stdout);
}

void print_window_message(window_id id, const char *ending) {
    std::printf("[stowin] Window 0x%lx%s", id, ending);
}

void report_missing_window(window_id id) {
    std::fprintf(stderr, "[stowin] Window 0x%lx does not exist\n", id);
}

bool contains(const history &ids, window_id id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Clients are listed under their own ids in their frames' places, so that
// the listing shows the windows a user knows under any manager.
int list_visible_windows() {
    atom_cookies atom_requests = ask_atoms();
    xcb_query_tree_cookie_t top = xcb_query_tree(d, root);
    xcb_get_window_attributes_cookie_t root_attributes = xcb_get_window_attributes(d, root);
    atoms a = collect_atoms(atom_requests);
    bool manager = manager_running(root_attributes);
    history children;
    if (auto r = collect(xcb_query_tree_reply, top)) {
        const xcb_window_t *ids = xcb_query_tree_children(r.get());
        children.assign(ids, ids + xcb_query_tree_children_length(r.get()));
    }

    window_tree t = explore(children, a, ask_names | ask_attributes,
                            manager ? search::viewable : search::none);
    auto print_if_shown = [](const window_info &w) {
        if (!w.name.empty() && w.viewable)
            print_window_line(w.id, w.name);
    };
    for (std::size_t i = 0; i < children.size(); ++i) {
        std::vector<std::size_t> clients;
        if (!t.nodes[i].client)
            clients_inside(t, i, clients);
        if (clients.empty())
            print_if_shown(t.nodes[i]);
        for (std::size_t c : clients)
            print_if_shown(t.nodes[c]);
    }
    return check_connection() ? 0 : 1;
}

int list_hidden_windows() {
    atom_cookies atom_requests = ask_atoms();
    locked_history h = open_history(HIDDEN_FILE, intent::read);
    atoms a = collect_atoms(atom_requests);
    if (!usable(h, false))
        return 1;
    if (h.ids.empty()) {
        std::fputs("[stowin] No hidden windows\n", stdout);
        return 0;
    }
    std::vector<window_info> windows = windows_of(h.ids);
    query_windows(windows, a, ask_names | ask_marker);
    for (std::size_t i = 0; i < windows.size(); ++i)
        print_window_line(h.ids[i], windows[i].marked ? windows[i].name : std::string());
    return check_connection() ? 0 : 1;
}

int clear_history() {
    locked_history h = open_history(HIDDEN_FILE, intent::create, false);
    if (!usable(h, true) || replace_history(h, {}) != replaced::done)
        return 1;
    std::fputs("[stowin] Cleared hidden windows history\n", stdout);
    return 0;
}

// What hide and show are given: an id, or a word standing for one.
struct target {
    std::optional<window_id> id; // unset: the word found no window
    atoms a;
    bool manager = false;
    bool recorded = false; // taken from the history, so it must carry the mark
    bool failed = false;   // the word could not be looked up; already reported
};

using finder = target (*)();

// The first batch of hide and show: the atoms, and whether a manager runs.
// Requests sent just before it go out with it.
target start_target() {
    target t;
    atom_cookies atom_requests = ask_atoms();
    xcb_get_window_attributes_cookie_t root_attributes = xcb_get_window_attributes(d, root);
    t.a = collect_atoms(atom_requests);
    t.manager = manager_running(root_attributes);
    return t;
}

target given_id(window_id id) {
    target t = start_target();
    t.id = id;
    return t;
}

// The focused client: the manager's _NET_ACTIVE_WINDOW when it keeps one,
// else the input focus followed up to its top-level window.
target active_window() {
    xcb_get_input_focus_cookie_t focus_cookie = xcb_get_input_focus(d);
    target t = start_target();
    auto focus = collect(xcb_get_input_focus_reply, focus_cookie);
    // A manager that has gone may leave its last _NET_ACTIVE_WINDOW behind.
    property active;
    if (t.manager)
        active = collect(xcb_get_property_reply, ask_property(root, t.a.net_active_window));
    if (has_property(active)) {
        auto items = property_items(active);
        if (!items.empty() && items[0] != XCB_NONE)
            t.id = items[0];
        return t;
    }
    xcb_window_t w = focus ? focus->focus : XCB_NONE;
    while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != root) {
        std::vector<window_info> climb = windows_of({w});
        query_windows(climb, t.a, ask_wm_state | ask_tree);
        if (climb[0].client || (climb[0].parent == root && !t.manager)) {
            t.id = w;
            break;
        }
        if (climb[0].parent == root) {
            // A frame: it stands for its client, if it holds one.
            std::optional<window_info> client = resolve(w, t.a, 0, true);
            if (client && client->client)
                t.id = client->id;
            break;
        }
        w = climb[0].parent;
    }
    return t;
}

// Marks, records, unmaps, in that order and under the lock, so that a kill
// or an overlapping run at any point leaves the window recoverable.
int hide_window(const target &t) {
    if (!t.id) {
        std::fputs("[stowin] No active window\n", stderr);
        return 1;
    }
    std::optional<window_info> found;
    if (*t.id <= max_window_id)
        found = resolve(*t.id, t.a, ask_marker | ask_net_state, t.manager);
    if (!check_connection())
        return 1;
    if (!found) {
        report_missing_window(*t.id);
        return 1;
    }
    const window_info &w = *found;

    locked_history h = open_history(HIDDEN_FILE, intent::create);
    if (!usable(h, true))
        return 1;
    bool recorded = contains(h.ids, w.id);
    if (!recorded) {
        history ids = h.ids;
        ids.push_back(w.id);
        if (replace_history(h, ids, [&] { return confirm({set_marker(w, t.a)}); }) !=
            replaced::done)
            return 1;
        std::vector<xcb_void_cookie_t> requests;
        withdraw(w.id, requests);
        if (!confirm(requests))
            return 1;
    } else {
        std::vector<xcb_void_cookie_t> requests{set_marker(w, t.a)};
        withdraw(w.id, requests);
        if (!confirm(requests))
            return 1;
    }
    print_window_message(w.id, recorded ? " is already hidden\n" : " added to history and hidden\n");
    return 0;
}

// Maps, and only once the server has confirmed that drops the record and
// then the marker.
int show_window(const target &t) {
    window_id id = *t.id;
    // A recorded id is a client this tool hid; any other may be a frame.
    bool search = t.manager && !contains(open_history(HIDDEN_FILE, intent::read).ids, id);
    std::optional<window_info> found;
    if (id <= max_window_id)
        found = resolve(id, t.a, ask_marker | ask_wm_state, search);
    if (!check_connection())
        return 1;
    // Without the mark, the last recorded id names a window this tool did
    // not hide: it is gone, as restore would find.
    if (found && t.recorded && !found->marked)
        found.reset();
    if (found) {
        id = found->id;
        wait_until_withdrawn({&*found}, t.a);
    }

    locked_history h = open_history(HIDDEN_FILE, intent::change);
    if (!usable(h, false))
        return 1;
    bool recorded = contains(h.ids, id);
    if (!found) {
        // It can never be shown again, so it leaves the history.
        if (recorded) {
            history ids = h.ids;
            std::erase(ids, id);
            if (usable(h, true))
                replace_history(h, ids);
        }
        report_missing_window(id);
        return 1;
    }
    const window_info &w = *found;
    if (recorded) {
        if (!usable(h, true))
            return 1;
        history ids = h.ids;
        std::erase(ids, id);
        auto map = [&] {
            std::vector<xcb_void_cookie_t> requests;
            map_as_it_was(w, t.a, requests);
            return confirm(requests);
        };
        if (replace_history(h, ids, map) != replaced::done || !confirm({drop_marker(w.id, t.a)}))
            return 1;
    } else {
        std::vector<xcb_void_cookie_t> requests;
        map_as_it_was(w, t.a, requests);
        requests.push_back(drop_marker(w.id, t.a));
        if (!confirm(requests))
            return 1;
    }
    print_window_message(id, recorded ? " removed from history and shown\n"
                                      : " was not in hidden history\n");
    return 0;
}

// Maps every window that this tool hid, then writes the history once, empty.
// Holds the lock throughout, so that a window hidden meanwhile by another
// run is not wiped from the history.
int restore_windows() {
    atom_cookies atom_requests = ask_atoms();
    locked_history h = open_history(HIDDEN_FILE, intent::create);
    atoms a = collect_atoms(atom_requests);
    if (!usable(h, true))
        return 1;

    std::vector<window_info> windows = windows_of(h.ids);
    query_windows(windows, a, ask_attributes | ask_marker | ask_wm_state);
    int status = 0;
    std::set<window_id> seen;
    std::vector<const char *> endings(windows.size(), nullptr);
    std::vector<window_info *> to_map;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        window_id id = h.ids[i];
        // A hand-edited file may hold an id twice; the second is no longer there.
        bool first = seen.insert(id).second;
        if (id > max_window_id || !windows[i].exists || !windows[i].marked) {
            report_missing_window(id);
            status = 1;
            continue;
        }
        endings[i] = first ? " removed from history and shown\n" : " was not in hidden history\n";
        if (first)
            to_map.push_back(&windows[i]);
    }
    wait_until_withdrawn(to_map, a);

    // A window closed since it was asked about fails its map, and is not
    // reported shown.
    std::set<xcb_window_t> not_shown;
    auto map_all = [&] {
        std::vector<xcb_void_cookie_t> requests;
        std::vector<std::size_t> map_at;
        for (const window_info *w : to_map) {
            map_as_it_was(*w, a, requests);
            map_at.push_back(requests.size() - 1);
        }
        std::vector<bool> took;
        if (!confirm(requests, &took))
            status = 1;
        for (std::size_t i = 0; i < to_map.size(); ++i)
            if (!took[map_at[i]])
                not_shown.insert(to_map[i]->id);
        return check_connection();
    };
    if (replace_history(h, {}, map_all) != replaced::done)
        return 1;
    std::vector<xcb_void_cookie_t> drops;
    drops.reserve(to_map.size());
    for (const window_info *w : to_map)
        if (!not_shown.contains(w->id))
            drops.push_back(drop_marker(w->id, a));
    if (!confirm(drops))
        status = 1;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (endings[i] != nullptr && !not_shown.contains(windows[i].id))
            print_window_message(windows[i].id, endings[i]);
    std::fputs("[stowin] Restored all hidden windows and cleared history\n", stdout);
    return status;
}

// `hide active` and `show last` name the window a key binding wants.
int with_window(const char *arg, const char *word, finder find, int (*action)(const target &)) {
    if (std::strcmp(arg, word) == 0)
        return action(find());
    std::optional<window_id> id = parse_window_id(arg);
    if (!id) {
        std::fprintf(stderr, "[stowin] Invalid window id: %s\n", arg);
        return 1;
    }
    return action(given_id(*id));
}

target last_hidden() {
    locked_history h = open_history(HIDDEN_FILE, intent::read);
    target t = given_id(h.ids.empty() ? 0 : h.ids.back());
    t.recorded = true;
    t.failed = !usable(h, false);
    if (h.ids.empty())
        t.id.reset();
    return t;
}

int show_last_or_window(const target &t) {
    if (t.failed)
        return 1;
    if (!t.id) {
        std::fputs("[stowin] No hidden windows\n", stdout);
        return 1;
    }
    return show_window(t);
}

int run_command(int argc, char **argv) {
    if (argc == 0)
        return list_visible_windows();
    std::string_view command = argv[0];
    if (argc == 2) {
        if (command == "show")
            return with_window(argv[1], "last", last_hidden, show_last_or_window);
        if (command == "hide")
            return with_window(argv[1], "active", active_window, hide_window);
    } else if (argc == 1) {
        if (command == "restore")
            return restore_windows();
        if (command == "list")
            return list_hidden_windows();
        if (command == "clear")
            return clear_history();
        if (command == "help") {
            print_help();
            return 0;
        }
    }
    std::fputs("[stowin] Unknown command. Use 'stowin help' for usage.\n", stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int screen_number = 0;
    d = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(d) != 0) {
        std::fputs("Failed to open X display\n", stderr);
        xcb_disconnect(d);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    root = screens.data->root;

    int status = run_command(argc - 1, argv + 1);

    if (!check_connection())
        status = 1;
    xcb_disconnect(d);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // An earlier write may have failed with errno long since changed.
        std::fprintf(stderr, "[stowin] Cannot write to standard output: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        status = 1;
    }
    return status;
}
