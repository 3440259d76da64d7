// SPDX-License-Identifier: MIT
// stowin: lists the visible top-level windows, hides (unmaps) and shows
// (maps) windows, and remembers the ids it hid so they can be restored.

#include "core.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef STOWIN_HIDDEN_FILE
#error "STOWIN_HIDDEN_FILE must name the history file"
#endif

namespace {

xcb_connection_t *d = nullptr;
xcb_window_t root = 0;
int screen_number = 0;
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

// A server that sends nothing for this long ends the run, as a kill would:
// the order of every change makes that harmless, and the history's lock is
// free again for runs on other displays. Only a wait for another process's
// lock on the file is not counted.
constexpr int silence_limit_s = 3;
bool watching_server = false;
std::chrono::steady_clock::rep watch_armed = 0; // in the clock's ticks

extern "C" void on_server_silence(int /*signal*/) {
    static const char text[] = "[stowin] The X server stopped answering\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(1);
}

void arm_watch() {
    itimerval timer{};
    timer.it_value.tv_sec = silence_limit_s;
    setitimer(ITIMER_REAL, &timer, nullptr);
    watch_armed = std::chrono::steady_clock::now().time_since_epoch().count();
}

void watch_server() {
    struct sigaction action {};
    action.sa_handler = on_server_silence;
    sigaction(SIGALRM, &action, nullptr);
    watching_server = true;
    arm_watch();
}

// A wait that is not for the server (another process's lock) is no silence.
void pause_watch() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    watching_server = false;
}

// The server answered, or a wait for it begins: the limit counts from now.
// Any reply or event counts as life.
// Re-armed at most twice a second, so that a batch of thousands of replies
// costs no system call each.
void server_answered() {
    using clock = std::chrono::steady_clock;
    if (watching_server && clock::now() - clock::time_point(clock::duration(watch_armed)) >
                               std::chrono::milliseconds(500))
        arm_watch();
}

// Turns a cookie into its reply; a rejected query is an empty answer.
template <class Reply, class Cookie>
reply<Reply> collect(Reply *(*get)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                     Cookie cookie) {
    server_answered();
    xcb_generic_error_t *error = nullptr;
    reply<Reply> r(get(d, cookie, &error));
    std::free(error);
    server_answered();
    return r;
}

// A server busy with a long batch of changes sends nothing until it is
// through, and would look silent to the watchdog. So a batch of changes
// asks for an answer every so many requests, and each answer that has come
// counts as life. Only a batch far ahead of the answers waits for one, the
// oldest, which the server has had the time of thousands of requests to
// reach. A batch of a few hundred windows never waits here.
constexpr unsigned requests_per_mark = 256;
constexpr std::size_t marks_ahead = 16;

// The marks asked and not yet answered, oldest first, in a ring.
struct pacing {
    unsigned since_mark = 0;
    std::array<xcb_get_input_focus_cookie_t, marks_ahead + 1> marks{};
    std::size_t oldest = 0;
    std::size_t count = 0;

    xcb_get_input_focus_cookie_t &front() { return marks[oldest]; }
    void pop() {
        oldest = (oldest + 1) % marks.size();
        --count;
    }
};
pacing paced;

void pace(unsigned requests = 1) {
    paced.since_mark += requests;
    if (paced.since_mark < requests_per_mark)
        return;
    paced.since_mark = 0;
    paced.marks[(paced.oldest + paced.count++) % paced.marks.size()] = xcb_get_input_focus(d);
    xcb_flush(d);
    while (paced.count > 0) {
        void *answer = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(d, paced.front().sequence, &answer, &error) == 0)
            break;
        std::free(answer);
        std::free(error);
        paced.pop();
        server_answered();
    }
    if (paced.count > marks_ahead) {
        collect(xcb_get_input_focus_reply, paced.front());
        paced.pop();
    }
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
    // One sync answers for them all; the checks below then wait no more.
    if (!requests.empty()) {
        for (; paced.count > 0; paced.pop())
            xcb_discard_reply(d, paced.front().sequence);
        paced.since_mark = 0;
        collect(xcb_get_input_focus_reply, xcb_get_input_focus(d));
    }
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

// The states a client may ask its manager for: EWMH's, less HIDDEN and
// FOCUSED, which the manager alone sets.
constexpr const char *client_state_names[] = {
    "_NET_WM_STATE_MODAL",          "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_SHADED",         "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",     "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_ABOVE",          "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_DEMANDS_ATTENTION",
};
constexpr std::size_t client_state_count = std::size(client_state_names);

struct atoms {
    xcb_atom_t net_wm_name = XCB_NONE;
    xcb_atom_t wm_name = XCB_NONE;
    xcb_atom_t hidden = XCB_NONE; // the marker on a window this tool hid
    xcb_atom_t atom = XCB_NONE;
    xcb_atom_t wm_state = XCB_NONE;
    xcb_atom_t net_wm_state = XCB_NONE;
    xcb_atom_t net_wm_state_hidden = XCB_NONE;
    xcb_atom_t net_active_window = XCB_NONE;
    xcb_atom_t net_supporting_wm_check = XCB_NONE;
    xcb_atom_t net_client_list = XCB_NONE;
    xcb_atom_t net_current_desktop = XCB_NONE;
    xcb_atom_t net_wm_desktop = XCB_NONE;
    xcb_atom_t display_lock = XCB_NONE; // the selection that locks this screen
    // XCB_NONE for a state no client on the server has named yet.
    std::array<xcb_atom_t, client_state_count> client_states{};
};

struct named_atom {
    const char *name;
    xcb_atom_t atoms::*member;
};

constexpr named_atom atom_table[] = {
    {"_NET_WM_NAME", &atoms::net_wm_name},
    {"WM_NAME", &atoms::wm_name},
    {"_STOWIN_HIDDEN", &atoms::hidden},
    {"ATOM", &atoms::atom},
    {"WM_STATE", &atoms::wm_state},
    {"_NET_WM_STATE", &atoms::net_wm_state},
    {"_NET_WM_STATE_HIDDEN", &atoms::net_wm_state_hidden},
    {"_NET_ACTIVE_WINDOW", &atoms::net_active_window},
    {"_NET_SUPPORTING_WM_CHECK", &atoms::net_supporting_wm_check},
    {"_NET_CLIENT_LIST", &atoms::net_client_list},
    {"_NET_CURRENT_DESKTOP", &atoms::net_current_desktop},
    {"_NET_WM_DESKTOP", &atoms::net_wm_desktop},
};
constexpr std::size_t named_count = std::size(atom_table);

using atom_cookies =
    std::array<xcb_intern_atom_cookie_t, named_count + client_state_count + 1>;

xcb_intern_atom_cookie_t intern(const char *name, bool only_if_exists) {
    return xcb_intern_atom(d, only_if_exists ? 1 : 0,
                           static_cast<std::uint16_t>(std::strlen(name)), name);
}

// Looked up by name on every run, sent with the first batch of a command.
atom_cookies ask_atoms() {
    atom_cookies cookies;
    for (std::size_t i = 0; i < named_count; ++i)
        cookies[i] = intern(atom_table[i].name, false);
    // A window's state can only hold atoms that exist: none is made here.
    for (std::size_t i = 0; i < client_state_count; ++i)
        cookies[named_count + i] = intern(client_state_names[i], true);
    // Named for the screen, as a manager's WM_Sn is.
    char lock[32];
    std::snprintf(lock, sizeof lock, "_STOWIN_LOCK_S%d", screen_number);
    cookies.back() = intern(lock, false);
    return cookies;
}

atoms collect_atoms(const atom_cookies &cookies) {
    auto get = [&](std::size_t i) -> xcb_atom_t {
        auto r = collect(xcb_intern_atom_reply, cookies[i]);
        return r ? r->atom : XCB_NONE;
    };
    atoms a;
    for (std::size_t i = 0; i < named_count; ++i)
        a.*atom_table[i].member = get(i);
    for (std::size_t i = 0; i < client_state_count; ++i)
        a.client_states[i] = get(named_count + i);
    a.display_lock = get(cookies.size() - 1);
    return a;
}

// ---- Window queries -------------------------------------------------------

// Another client may make any property huge, so each is read at most
// `units` (4-byte units) long: a bound that no desktop reaches.
xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property,
                                       std::uint32_t units) {
    return xcb_get_property(d, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
}

// A name past 64 KiB is cut there.
constexpr std::uint32_t max_name_units = 16384;
// The clients of a client list, each of which the listing asks about.
constexpr std::uint32_t max_listed_clients = 16384;

// A mark or a state is read, and so written back, at most this many atoms
// long: another client may make either huge, and one window must never stop
// the others from coming back.
constexpr std::uint32_t max_state_atoms = 64;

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
constexpr std::uint32_t iconic_state = 3;

// What a command needs of one window: its cookies, then its answers.
struct window_info {
    xcb_window_t id = 0;

    xcb_get_property_cookie_t net_name_cookie{}, name_cookie{}, marker_cookie{},
        wm_state_cookie{}, net_state_cookie{}, desktop_cookie{};
    xcb_get_window_attributes_cookie_t attributes_cookie{};
    xcb_query_tree_cookie_t tree_cookie{};
    unsigned asks = 0;     // what the cookies were sent for
    bool answered = false; // the replies to them are collected

    bool exists = false;
    bool mapped = false; // viewable, or mapped inside an unmapped window
    bool viewable = false;
    std::string name; // _NET_WM_NAME, or WM_NAME when that is empty
    bool marked = false;
    std::vector<xcb_atom_t> saved_state; // the marker's copy of _NET_WM_STATE
    bool client = false;                 // it has WM_STATE
    std::uint32_t wm_state = withdrawn_state;
    bool has_net_state = false;
    std::vector<xcb_atom_t> net_state;
    std::optional<std::uint32_t> desktop; // _NET_WM_DESKTOP
    xcb_window_t parent = XCB_NONE;
    std::vector<xcb_window_t> children;
};

// What to ask of each window in a batch.
enum ask : unsigned {
    ask_net_name = 1,
    ask_wm_name = 2, // read only when _NET_WM_NAME gave no name
    ask_names = ask_net_name | ask_wm_name,
    ask_attributes = 4,
    ask_marker = 8,
    ask_wm_state = 16,
    ask_net_state = 32,
    ask_tree = 64,
    ask_desktop = 128,
};

void collect_window(window_info &w);

// A long batch has at most this many windows asked and not yet collected:
// their answers keep the watchdog from taking a busy server for a silent
// one, and a socket that never fills never blocks a write.
constexpr std::size_t windows_in_flight = 512;

// Sends what each window asks for in its `asks`, collecting the earliest
// as the batch grows.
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
            w.attributes_cookie = xcb_get_window_attributes(d, w.id);
        if (what & ask_marker)
            w.marker_cookie = ask_property(w.id, a.hidden, max_state_atoms);
        if (what & ask_wm_state)
            w.wm_state_cookie = ask_property(w.id, a.wm_state, 2);
        if (what & ask_net_state)
            w.net_state_cookie = ask_property(w.id, a.net_wm_state, max_state_atoms);
        if (what & ask_tree)
            w.tree_cookie = xcb_query_tree(d, w.id);
        if (what & ask_desktop)
            w.desktop_cookie = ask_property(w.id, a.net_wm_desktop, 1);
        if (i - from >= windows_in_flight)
            collect_window(windows[i - windows_in_flight]);
    }
    // A batch may outgrow XCB's buffer, and waiting for a reply that is
    // already out sends nothing more: send the rest of the batch now.
    xcb_flush(d);
}

// The same for every window from `from` on.
void ask_windows(std::vector<window_info> &windows, std::size_t from, const atoms &a,
                 unsigned what) {
    for (std::size_t i = from; i < windows.size(); ++i)
        windows[i].asks = what;
    send_asks(windows, from, a);
}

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
        auto r = collect(xcb_get_window_attributes_reply, w.attributes_cookie);
        w.exists = r != nullptr;
        w.mapped = r && r->map_state != XCB_MAP_STATE_UNMAPPED;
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
    if (what & ask_desktop) {
        auto items = property_items(collect(xcb_get_property_reply, w.desktop_cookie));
        w.desktop = items.empty() ? std::nullopt : std::optional<std::uint32_t>(items[0]);
    }
}

void collect_windows(std::vector<window_info> &windows, std::size_t from) {
    for (std::size_t i = from; i < windows.size(); ++i)
        if (!windows[i].answered)
            collect_window(windows[i]);
}

void query_windows(std::vector<window_info> &windows, const atoms &a, unsigned what) {
    ask_windows(windows, 0, a, what);
    collect_windows(windows, 0);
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
    hidden,   // the marked windows: through what is unmarked
};

struct window_tree {
    search how = search::none;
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
    case search::hidden:
        // A withdrawn client kept in its frame is there with the frame, and
        // one shown again by someone else is in a frame on screen.
        return !w.marked;
    }
    return false;
}

// Sends the search's first level; finish_search collects it and goes on.
// In between a caller may collect a batch it sent first: XCB finds each
// reply by walking those not yet collected, so replies are best taken in
// the order they were asked.
window_tree start_search(const history &tops, const atoms &a, unsigned what, search how) {
    window_tree t;
    t.how = how;
    t.nodes = windows_of(tops);
    if (how != search::none)
        what |= ask_attributes | ask_wm_state | ask_tree;
    ask_windows(t.nodes, 0, a, what);
    return t;
}

void finish_search(window_tree &t, const atoms &a) {
    std::size_t level = 0;
    while (level < t.nodes.size()) {
        std::size_t end = t.nodes.size();
        collect_windows(t.nodes, level);
        t.inside.resize(end);
        for (std::size_t i = level; i < end; ++i) {
            if (!descend(t.nodes[i], level == 0, t.how))
                continue;
            const std::vector<xcb_window_t> children = t.nodes[i].children;
            const unsigned asks = t.nodes[i].asks;
            for (xcb_window_t child : children) {
                t.inside[i].push_back(t.nodes.size());
                window_info &w = t.nodes.emplace_back();
                w.id = child;
                w.asks = asks;
            }
        }
        level = end;
        if (level < t.nodes.size())
            send_asks(t.nodes, level, a);
    }
    t.inside.resize(t.nodes.size());
}

window_tree explore(const history &tops, const atoms &a, unsigned what, search how) {
    window_tree t = start_search(tops, a, what, how);
    finish_search(t, a);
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

// The screens' roots, which stand for no window a user could hide.
bool is_root(window_id id) {
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(d)); s.rem > 0;
         xcb_screen_next(&s))
        if (s.data->root == id)
            return true;
    return false;
}

// The window that an id given for hide or show stands for. A window inside
// a client stands for that client. A frame stands for the first viewable
// client inside it (a tabbed frame holds several), or its one client when
// minimized, since unmapping the frame behind its manager's back loses the
// window; a window inside a frame stands for the frame. With no manager, a
// window stands for the root's child that holds it.
std::optional<window_info> resolve(window_id id, const atoms &a, unsigned what, bool manager) {
    window_tree t = explore({id}, a, what | ask_attributes | ask_marker | ask_wm_state | ask_tree,
                            manager ? search::frames : search::none);
    const window_info &w = t.nodes[0];
    if (!w.exists)
        return std::nullopt;
    // A window this tool hid is itself, wherever its manager left it.
    if (w.marked)
        return std::move(t.nodes[0]);
    if (w.parent != root && w.parent != XCB_NONE && !(manager && w.client)) {
        // Up a level a round, to the client or the root's child.
        xcb_window_t up = w.parent;
        for (;;) {
            std::vector<window_info> level = windows_of({up});
            query_windows(level, a, ask_wm_state | ask_tree);
            if (level[0].parent == XCB_NONE)
                return std::nullopt; // gone meanwhile
            if ((manager && level[0].client) || level[0].parent == root)
                return resolve(up, a, what, manager);
            up = level[0].parent;
        }
    }
    std::vector<std::size_t> clients;
    clients_inside(t, 0, clients);
    for (std::size_t i : clients)
        if (t.nodes[i].viewable)
            return std::move(t.nodes[i]);
    if (!clients.empty())
        return std::move(t.nodes[clients[0]]);
    return std::move(t.nodes[0]);
}

// The windows a tree query found inside another; none when it failed.
history children_of(xcb_query_tree_cookie_t cookie) {
    history ids;
    if (auto r = collect(xcb_query_tree_reply, cookie)) {
        const xcb_window_t *children = xcb_query_tree_children(r.get());
        ids.assign(children, children + xcb_query_tree_children_length(r.get()));
    }
    return ids;
}

void marked_inside(const window_tree &t, std::size_t i, std::vector<window_info> &found) {
    const window_info &w = t.nodes[i];
    if (w.marked) {
        found.push_back(w);
        return;
    }
    for (std::size_t child : t.inside[i])
        marked_inside(t, child, found);
}

// Every window of this display that carries the mark, bottom to top, found
// among `tops` (the root's children) as the listing finds clients. On its
// own display the mark is the truth: a marked window that is not viewable
// was hidden by this tool, whatever the history file says.
window_tree start_marked_search(const history &tops, const atoms &a, bool manager) {
    return start_search(tops, a, ask_marker | ask_attributes | ask_wm_state | ask_desktop,
                        manager ? search::hidden : search::none);
}

std::vector<window_info> marked_windows(window_tree t, const atoms &a) {
    std::size_t tops = t.nodes.size();
    finish_search(t, a);
    std::vector<window_info> found;
    for (std::size_t i = 0; i < tops; ++i)
        marked_inside(t, i, found);
    return found;
}

// The reason the first write to standard output failed, kept for the end
// of the run, when it is reported.
int output_error = 0;

void flush_output() {
    if (std::fflush(stdout) != 0 && output_error == 0)
        output_error = errno;
}

// The length of the well-formed UTF-8 sequence at `at`, and its character
// in `code`; 0 when the bytes there are no such sequence.
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t &code) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    code = lead & (0x7f >> length);
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// Control characters in a name could start a listing line of their own or
// reach the terminal, so they show as '?': C0 controls but the tab, DEL,
// and the C1 controls, whether encoded in UTF-8 or as single bytes (which
// a terminal in 8-bit mode obeys). Every other byte passes raw, so UTF-8
// and Latin-1 letters alike are kept.
void print_window_line(window_id window, std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto c = static_cast<unsigned char>(name[at]);
        char32_t code = 0;
        if (std::size_t length = c >= 0x80 ? utf8_sequence(name, at, code) : 0) {
            if (code <= 0x9f)
                shown += '?';
            else
                shown.append(name.substr(at, length));
            at += length;
            continue;
        }
        bool control = (c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f);
        shown += control ? '?' : static_cast<char>(c);
        ++at;
    }
    std::printf("0x%lx \t", window);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::putchar('\n');
    flush_output();
}

// ---- The listing -------------------------------------------------------------

// What the listing knows of a running manager. The ids of one X client's
// windows share the bits outside the setup's resource-id mask, so the
// manager's own windows (decorations, guard and input windows, its check
// window) are those that share its check window's.
struct manager_view {
    xcb_window_t check = XCB_NONE; // its _NET_SUPPORTING_WM_CHECK window
    std::uint32_t owner_bits = 0;

    bool owns(xcb_window_t w) const {
        return check != XCB_NONE && (w & owner_bits) == (check & owner_bits);
    }
};

// A check window names itself; one that a manager left behind when it went
// is gone, or its id now belongs to another program.
xcb_window_t confirmed_check(xcb_window_t check, xcb_get_property_cookie_t cookie) {
    auto items = property_items(collect(xcb_get_property_reply, cookie));
    return !items.empty() && items[0] == check ? check : XCB_NONE;
}

// On screen, no minimized client (some managers keep one mapped, Iconic)
// and none of the manager's own windows: listed once it has a name.
bool on_screen(const window_info &w, const manager_view &m) {
    return w.viewable && !(w.client && w.wm_state == iconic_state) && !m.owns(w.id);
}

void print_if_shown(const window_info &w, const manager_view &m) {
    if (!w.name.empty() && on_screen(w, m))
        print_window_line(w.id, w.name);
}

// A searched root's child, or the clients found inside it in its place.
void print_in_place(const window_tree &t, std::size_t top, const manager_view &m) {
    std::vector<std::size_t> clients;
    if (!t.nodes[top].client)
        clients_inside(t, top, clients);
    if (clients.empty())
        print_if_shown(t.nodes[top], m);
    for (std::size_t c : clients)
        print_if_shown(t.nodes[c], m);
}

// A listed client on its way up to the root's child that holds it.
struct climb {
    std::size_t client;             // its node
    std::vector<std::size_t> chain; // the nodes above it, the lowest first
    xcb_window_t top = XCB_NONE;    // once found
    bool lost = false;              // gone meanwhile
};

// Where the clients of one root's child stand in it, for their order: the
// index of each window on the way down among its parent's children.
std::vector<std::size_t> place_in(const window_tree &t, const climb &c,
                                  const std::vector<xcb_window_t> &top_children) {
    std::vector<std::size_t> down(c.chain.rbegin(), c.chain.rend());
    down.push_back(c.client);
    std::vector<std::size_t> place;
    const std::vector<xcb_window_t> *children = &top_children;
    for (std::size_t n : down) {
        auto at = std::find(children->begin(), children->end(), t.nodes[n].id);
        place.push_back(static_cast<std::size_t>(at - children->begin()));
        children = &t.nodes[n].children;
    }
    return place;
}

// What the listing through a client list has asked and learnt so far.
struct client_listing {
    enum role : char { client, searched, owned, above, name, order };

    manager_view m;
    std::set<xcb_window_t> tops;
    std::set<xcb_window_t> listed;
    window_tree t;
    std::vector<role> roles;
    std::vector<climb> climbs;
    std::map<xcb_window_t, std::size_t> searched_at; // root's children searched
    std::map<xcb_window_t, std::size_t> above_at;    // windows climbed through
    std::map<std::size_t, std::size_t> name_of;      // WM_NAME nodes, to clients
    std::map<xcb_window_t, std::size_t> order_at;    // root's children holding several
};

std::size_t add_node(client_listing &l, xcb_window_t id, unsigned asks, client_listing::role r) {
    window_info &w = l.t.nodes.emplace_back();
    w.id = id;
    w.asks = asks;
    l.roles.push_back(r);
    return l.t.nodes.size() - 1;
}

// The manager's own windows are never listed: their names are not read.
void search_from(client_listing &l, xcb_window_t w, client_listing::role r) {
    unsigned names = l.m.owns(w) ? 0U : unsigned{ask_names};
    std::size_t at = add_node(l, w, ask_attributes | ask_wm_state | ask_tree | names, r);
    if (l.tops.contains(w))
        l.searched_at[w] = at;
}

// What the answers of nodes [from, end) ask next: WM_NAME for a listed
// client on screen without _NET_WM_NAME, and the next level of a search.
void follow_answers(client_listing &l, std::size_t from, std::size_t end) {
    for (std::size_t i = from; i < end; ++i) {
        // A copy: adding a node may move the others.
        const window_info w = l.t.nodes[i];
        client_listing::role r = l.roles[i];
        if (r == client_listing::client && w.name.empty() && on_screen(w, l.m))
            l.name_of[add_node(l, w.id, ask_wm_name, client_listing::name)] = i;
        else if (r == client_listing::name)
            l.t.nodes[l.name_of[i]].name = w.name;
        else if ((r == client_listing::searched && descend(w, false, search::viewable)) ||
                 r == client_listing::owned) {
            // Only other programs' windows are searched inside the
            // manager's: its menus and panels may hold them by the hundred.
            for (xcb_window_t child : w.children) {
                if (r == client_listing::owned && l.m.owns(child))
                    continue;
                l.t.inside[i].push_back(l.t.nodes.size());
                search_from(l, child, client_listing::searched);
            }
        }
    }
}

// Takes each client as far up as the answers so far go; true while some
// still wait for an answer asked in this round.
bool climb_up(client_listing &l, std::size_t end) {
    bool climbing = false;
    for (climb &c : l.climbs) {
        while (c.top == XCB_NONE && !c.lost) {
            std::size_t last = c.chain.empty() ? c.client : c.chain.back();
            if (last >= end) {
                climbing = true;
                break;
            }
            xcb_window_t parent = l.t.nodes[last].parent;
            if (parent == XCB_NONE)
                c.lost = true;
            else if (parent == root)
                c.top = l.t.nodes[last].id;
            else if (l.tops.contains(parent))
                c.top = parent;
            else {
                auto [at, added] = l.above_at.try_emplace(parent, 0);
                if (added)
                    at->second = add_node(l, parent, ask_tree, client_listing::above);
                c.chain.push_back(at->second);
            }
        }
    }
    return climbing;
}

// Once every client has its place: the manager's root's children that hold
// none are looked into, and those that hold several read for their order.
void after_the_climb(client_listing &l, const history &tops) {
    std::map<xcb_window_t, unsigned> holding;
    for (const climb &c : l.climbs)
        if (c.top != XCB_NONE)
            ++holding[c.top];
    for (xcb_window_t top : tops)
        if (l.m.owns(top) && !holding.contains(top) && !l.listed.contains(top))
            l.searched_at[top] = add_node(l, top, ask_tree, client_listing::owned);
    for (auto [top, count] : holding) {
        if (count < 2)
            continue;
        auto known = l.searched_at.find(top);
        l.order_at[top] = known != l.searched_at.end()
                              ? known->second
                              : add_node(l, top, ask_tree, client_listing::order);
    }
}

void print_client_listing(const client_listing &l, const history &tops) {
    std::map<xcb_window_t, std::vector<const climb *>> held;
    for (const climb &c : l.climbs)
        if (c.top != XCB_NONE)
            held[c.top].push_back(&c);
    for (xcb_window_t top : tops) {
        if (auto h = held.find(top); h != held.end()) {
            std::vector<const climb *> &clients = h->second;
            if (clients.size() > 1) {
                const std::vector<xcb_window_t> &children = l.t.nodes[l.order_at.at(top)].children;
                std::map<const climb *, std::vector<std::size_t>> places;
                for (const climb *c : clients)
                    places[c] = place_in(l.t, *c, children);
                std::stable_sort(
                    clients.begin(), clients.end(),
                    [&](const climb *x, const climb *y) { return places[x] < places[y]; });
            }
            for (const climb *c : clients)
                print_if_shown(l.t.nodes[c->client], l.m);
        } else if (auto s = l.searched_at.find(top); s != l.searched_at.end()) {
            print_in_place(l.t, s->second, l.m);
        }
    }
}

// The listing under a manager that keeps _NET_CLIENT_LIST: it reads the
// listed clients, never the manager's decorations. Each client is climbed,
// a level a round, to the root's child that holds it, and is listed in that
// child's place. The root's other children are searched as without a list:
// other programs' at once, the manager's once no listed client is known to
// be in them (a dock that it leaves out of its list may be). The first
// batch carries `check_cookie`; false, with nothing printed, when the check
// window does not confirm the manager, so that the list is a dead one's.
bool list_listed_clients(const history &tops, const std::vector<xcb_window_t> &listed,
                         const atoms &a, manager_view m, xcb_get_property_cookie_t check_cookie) {
    client_listing l;
    l.m = m;
    l.tops.insert(tops.begin(), tops.end());
    for (xcb_window_t c : listed)
        if (c != XCB_NONE && c <= max_window_id && l.listed.insert(c).second)
            l.climbs.push_back({add_node(l, c, ask_net_name | ask_attributes | ask_wm_state |
                                                   ask_tree,
                                         client_listing::client),
                                {}});
    for (xcb_window_t top : tops)
        if (!l.listed.contains(top) && !m.owns(top))
            search_from(l, top, client_listing::searched);

    bool placed = false;
    for (std::size_t from = 0; from < l.t.nodes.size();) {
        std::size_t end = l.t.nodes.size();
        send_asks(l.t.nodes, from, a);
        collect_windows(l.t.nodes, from);
        if (from == 0 && (l.m.check = confirmed_check(m.check, check_cookie)) == XCB_NONE)
            return false;
        l.t.inside.resize(end);
        follow_answers(l, from, end);
        if (!climb_up(l, end) && !placed) {
            placed = true;
            after_the_climb(l, tops);
        }
        from = end;
    }
    l.t.inside.resize(l.t.nodes.size());
    print_client_listing(l, tops);
    return true;
}

// ---- Hiding and showing -----------------------------------------------------

// What of `state` a client may ask for, each state once and in its order:
// written back, a state that the manager alone sets would contradict it.
std::vector<xcb_atom_t> client_asks(const std::vector<xcb_atom_t> &state, const atoms &a) {
    std::vector<xcb_atom_t> kept;
    for (xcb_atom_t s : state) {
        bool askable = s != XCB_NONE && std::find(a.client_states.begin(), a.client_states.end(),
                                                  s) != a.client_states.end();
        if (askable && std::find(kept.begin(), kept.end(), s) == kept.end())
            kept.push_back(s);
    }
    return kept;
}

// The marker says that this tool hid the window, and keeps the window's
// _NET_WM_STATE, which its manager drops when the window is withdrawn. It
// lives and dies with the window, so a recorded id without it names some
// other window.
xcb_void_cookie_t set_marker(const window_info &w, const atoms &a) {
    std::vector<xcb_atom_t> state = w.saved_state;
    // Hidden once already, a window may have lost its state to its manager.
    if (w.has_net_state && (w.viewable || !w.marked))
        state = w.net_state;
    state = client_asks(state, a);
    return xcb_change_property_checked(d, XCB_PROP_MODE_REPLACE, w.id, a.hidden, a.atom, 32,
                                       static_cast<std::uint32_t>(state.size()), state.data());
}

xcb_void_cookie_t drop_marker(xcb_window_t window, const atoms &a) {
    return xcb_delete_property_checked(d, window, a.hidden);
}

// An event for the manager, as EWMH and ICCCM send them: to the root.
template <class Event> xcb_void_cookie_t tell_manager(const Event &e) {
    char event[32] = {}; // every event goes on the wire as 32 bytes
    static_assert(sizeof e <= sizeof event);
    std::memcpy(event, &e, sizeof e);
    return xcb_send_event_checked(
        d, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        event);
}

xcb_void_cookie_t withdrawal_notice(xcb_window_t window) {
    xcb_unmap_notify_event_t notify{};
    notify.response_type = XCB_UNMAP_NOTIFY;
    notify.event = root;
    notify.window = window;
    return tell_manager(notify);
}

// Unmaps the window, and tells its manager too: a minimized window is
// unmapped already, so only the synthetic UnmapNotify that ICCCM asks for
// makes the manager withdraw it. A mapped one gets none, since a manager
// may act on that second notice only once the window is back.
void withdraw(xcb_window_t window, bool mapped, std::vector<xcb_void_cookie_t> &requests) {
    requests.push_back(xcb_unmap_window_checked(d, window));
    if (!mapped)
        requests.push_back(withdrawal_notice(window));
}

// EWMH's request to move a client to another desktop.
xcb_void_cookie_t move_to_desktop(xcb_window_t window, std::uint32_t desktop, const atoms &a) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = a.net_wm_desktop;
    message.data.data32[0] = desktop;
    message.data.data32[1] = 1; // from an application
    return tell_manager(message);
}

constexpr std::uint32_t all_desktops = 0xffffffff;

// A window this tool hid that is on screen again, mapped by its client,
// another program or a restarted manager: no longer hidden, and its mark
// and record are stale.
bool shown_again(const window_info &w) { return w.marked && w.viewable; }

// On a desktop out of view. Some managers unmap the clients there
// themselves, or their frames, and ignore both their unmaps and their maps
// until the desktop is in view again.
bool out_of_view(const window_info &w, std::optional<std::uint32_t> current) {
    return current && w.desktop && *w.desktop != *current && *w.desktop != all_desktops;
}

// Puts back the state kept in the marker, then maps the window. Some
// managers leave _NET_WM_STATE_HIDDEN on a window they let go of, and would
// minimize it again on the map: the state is written whole, and deleted
// when none was kept.
void map_as_it_was(const window_info &w, const atoms &a, std::vector<xcb_void_cookie_t> &requests) {
    if (w.marked) {
        std::vector<xcb_atom_t> state = client_asks(w.saved_state, a);
        if (state.empty())
            requests.push_back(xcb_delete_property_checked(d, w.id, a.net_wm_state));
        else
            requests.push_back(xcb_change_property_checked(
                d, XCB_PROP_MODE_REPLACE, w.id, a.net_wm_state, a.atom, 32,
                static_cast<std::uint32_t>(state.size()), state.data()));
    }
    requests.push_back(xcb_map_window_checked(d, w.id));
}

// ---- Waiting for the window manager -----------------------------------------
//
// Under a manager, a map or an unmap of a client is a request to it, which
// it carries out in its own time, and may drop while it is still busy with
// the window's last change. The server's answer says nothing of that, so a
// command waits for the window's own notifications: for each window at
// most manager_time without the manager acting on any of them.

constexpr auto manager_time = std::chrono::seconds(1);
constexpr std::uint32_t normal_state = 1;

// Selected before the request, so that no notification can come too early.
void watch_window(xcb_window_t window) {
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(d, window, XCB_CW_EVENT_MASK, &events);
}

// Requests sent that no reply has followed yet: a server may drop what it
// has not read when the connection closes, so the run syncs before it ends.
bool unconfirmed = false;

// Requests sent again from inside the wait: their errors show as the
// window's DestroyNotify, or as nothing at all, so none is kept.
void forget(const std::vector<xcb_void_cookie_t> &requests) {
    for (xcb_void_cookie_t cookie : requests)
        xcb_discard_reply(d, cookie.sequence);
    unconfirmed = true;
}

enum class until {
    mapped,    // MapNotify: the manager has put it back on screen
    withdrawn, // the manager has let go of it, after every earlier request
};

struct awaited {
    window_info *w;
    bool done = false;
    bool gone = false;       // destroyed meanwhile
    bool asked_again = false; // a dropped map is sent once more
    bool read_state = false; // WM_STATE changed to a value still unread
};

// The manager has withdrawn the window: it has put it back on the root, or
// its WM_STATE is gone or Withdrawn.
void saw_withdrawal(awaited &w, until goal, const atoms &a) {
    if (goal == until::withdrawn) {
        w.done = true;
    } else if (!w.done && !w.asked_again) {
        // A map that came while the manager was letting go of the window
        // was dropped; the manager dropped its _NET_WM_STATE too.
        w.asked_again = true;
        std::vector<xcb_void_cookie_t> requests;
        map_as_it_was(*w.w, a, requests);
        forget(requests);
    }
}

void handle_event(const xcb_generic_event_t &e, std::vector<awaited> &windows,
                  const std::unordered_map<xcb_window_t, std::size_t> &index, until goal,
                  const atoms &a) {
    auto find = [&](xcb_window_t id) -> awaited * {
        auto at = index.find(id);
        return at == index.end() ? nullptr : &windows[at->second];
    };
    switch (e.response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_map_notify_event_t &>(e);
        if (awaited *w = find(n.window); w != nullptr && n.event == n.window) {
            if (goal == until::mapped) {
                w->done = true;
            } else {
                // A map still pending at the manager overtook the unmap.
                std::vector<xcb_void_cookie_t> requests;
                withdraw(w->w->id, true, requests);
                forget(requests);
            }
        }
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_reparent_notify_event_t &>(e);
        if (awaited *w = find(n.window); w != nullptr && n.parent == root)
            saw_withdrawal(*w, goal, a);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_property_notify_event_t &>(e);
        awaited *w = find(n.window);
        if (w == nullptr || n.atom != a.wm_state)
            break;
        if (n.state == XCB_PROPERTY_DELETE)
            saw_withdrawal(*w, goal, a);
        else
            w->read_state = true;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto &n = reinterpret_cast<const xcb_destroy_notify_event_t &>(e);
        if (awaited *w = find(n.window); w != nullptr && n.event == n.window)
            w->done = w->gone = true;
        break;
    }
    default:
        break;
    }
}

// Reads, in one batch, the WM_STATE values that changed. True when it read
// any: notifications may have come in meanwhile.
bool read_states(std::vector<awaited> &windows, until goal, const atoms &a) {
    std::vector<std::pair<awaited *, xcb_get_property_cookie_t>> asked;
    for (awaited &w : windows)
        if (w.read_state && !w.done)
            asked.emplace_back(&w, ask_property(w.w->id, a.wm_state, 2));
    for (awaited &w : windows)
        w.read_state = false;
    if (asked.empty())
        return false;
    xcb_flush(d);
    for (auto &[w, cookie] : asked) {
        auto items = property_items(collect(xcb_get_property_reply, cookie));
        if (items.empty() || items[0] == withdrawn_state)
            saw_withdrawal(*w, goal, a);
    }
    return true;
}

void await_manager(std::vector<awaited> &windows, until goal, const atoms &a) {
    std::unordered_map<xcb_window_t, std::size_t> index;
    for (std::size_t i = 0; i < windows.size(); ++i)
        index.emplace(windows[i].w->id, i);
    auto left = [&] {
        return std::count_if(windows.begin(), windows.end(),
                             [](const awaited &w) { return !w.done; });
    };
    auto waiting = left();
    auto deadline = std::chrono::steady_clock::now() + manager_time;
    while (waiting > 0 && check_connection()) {
        xcb_flush(d);
        if (reply<xcb_generic_event_t> e{xcb_poll_for_event(d)}) {
            server_answered();
            handle_event(*e, windows, index, goal, a);
        } else {
            // Every notification that has come is handled: read what they
            // left unsaid, then wait for more.
            if (read_states(windows, goal, a))
                continue;
            auto now = std::chrono::steady_clock::now();
            if (auto still = left(); still < waiting) {
                waiting = still;
                deadline = now + manager_time;
                continue;
            }
            if (now >= deadline)
                break;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            pollfd p{xcb_get_file_descriptor(d), POLLIN, 0};
            poll(&p, 1, static_cast<int>(ms.count()) + 1);
        }
    }
}

// Unchecked, since a window gone meanwhile needs no mark taken off; the
// sync before the run ends makes sure that the next run finds them gone.
void drop_markers(const std::vector<xcb_window_t> &windows, const atoms &a) {
    std::unordered_set<xcb_window_t> dropped;
    for (xcb_window_t w : windows)
        if (dropped.insert(w).second) {
            xcb_delete_property(d, w, a.hidden);
            pace();
        }
    unconfirmed = unconfirmed || !dropped.empty();
}

// ---- The display's lock ------------------------------------------------------
//
// Two runs on one display must never interleave their changes to it, even
// when the history file is deleted under them and each locks a file of its
// own. So the lock lives on the server: ownership of a selection named for
// the tool and the screen, which the server takes back when the run ends or
// dies. Any client may take a selection from its owner, so a run looks and
// takes only when nobody owns it, both under one brief grab.

// The first batch of a command: the atoms, whether a manager runs and, when
// asked, the root's children. Requests sent just before it go out with it.
struct display_start {
    atoms a;
    bool manager = false;
    history tops;
    std::optional<std::uint32_t> current_desktop; // read under the lock
};

display_start start_display(bool with_tops) {
    atom_cookies atom_requests = ask_atoms();
    xcb_get_window_attributes_cookie_t root_attributes = xcb_get_window_attributes(d, root);
    xcb_query_tree_cookie_t tops{};
    if (with_tops)
        tops = xcb_query_tree(d, root);
    display_start s;
    s.a = collect_atoms(atom_requests);
    s.manager = manager_running(root_attributes);
    if (with_tops)
        s.tops = children_of(tops);
    return s;
}

// Takes the display's lock, waiting for it at most as long as for the
// history's, and reads under the grab the desktop in view and, when asked,
// the root's children, so that they are those that the run may change.
// False when the lock was not taken.
bool lock_display(display_start &s, bool with_tops) {
    const atoms &a = s.a;
    xcb_window_t owner = xcb_generate_id(d);
    const std::uint32_t override_redirect = 1;
    xcb_create_window(d, XCB_COPY_FROM_PARENT, owner, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        xcb_grab_server(d);
        xcb_get_selection_owner_cookie_t owner_cookie =
            xcb_get_selection_owner(d, a.display_lock);
        xcb_get_property_cookie_t desktop = ask_property(root, a.net_current_desktop, 1);
        xcb_query_tree_cookie_t tops{};
        if (with_tops)
            tops = xcb_query_tree(d, root);
        auto current = collect(xcb_get_selection_owner_reply, owner_cookie);
        auto in_view = property_items(collect(xcb_get_property_reply, desktop));
        history children = with_tops ? children_of(tops) : history{};
        bool free = current && current->owner == XCB_NONE;
        if (free)
            xcb_set_selection_owner(d, owner, a.display_lock, XCB_CURRENT_TIME);
        xcb_ungrab_server(d);
        xcb_flush(d);
        if (free) {
            s.tops = std::move(children);
            if (!in_view.empty())
                s.current_desktop = in_view[0];
            return true;
        }
        if (!current) {
            if (check_connection())
                std::fputs("[stowin] Cannot lock the display\n", stderr);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fputs("[stowin] The display is locked by another process\n", stderr);
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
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

// Unmapping a root does nothing, and mapping one shows nothing.
bool refuse_root(window_id id) {
    if (!is_root(id))
        return false;
    std::fprintf(stderr, "[stowin] Window 0x%lx is the root window\n", id);
    return true;
}

bool contains(const history &ids, window_id id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Clients are listed under their own ids in their frames' places, so that
// the listing shows the windows a user knows under any manager, and never
// the manager's own.
int list_visible_windows() {
    display_start s = start_display(true);
    const atoms &a = s.a;
    bool manager = s.manager;
    const history &children = s.tops;

    manager_view m;
    if (!manager) {
        window_tree t = explore(children, a, ask_names | ask_attributes, search::none);
        for (std::size_t i = 0; i < children.size(); ++i)
            print_in_place(t, i, m);
        return check_connection() ? 0 : 1;
    }
    xcb_get_property_cookie_t check_request = ask_property(root, a.net_supporting_wm_check, 1);
    xcb_get_property_cookie_t list_request =
        ask_property(root, a.net_client_list, max_listed_clients);
    auto check = property_items(collect(xcb_get_property_reply, check_request));
    property list = collect(xcb_get_property_reply, list_request);
    m.check = check.empty() ? XCB_NONE : check[0];
    m.owner_bits = ~xcb_get_setup(d)->resource_id_mask;
    xcb_get_property_cookie_t check_cookie{};
    if (m.check != XCB_NONE) {
        check_cookie = ask_property(m.check, a.net_supporting_wm_check, 1);
        if (has_property(list)) {
            if (list_listed_clients(children, property_items(list), a, m, check_cookie))
                return check_connection() ? 0 : 1;
            m.check = XCB_NONE;
        }
    }
    // The search goes out with the check, and reads the check's answer after.
    window_tree t = explore(children, a, ask_names | ask_attributes, search::viewable);
    if (m.check != XCB_NONE)
        m.check = confirmed_check(m.check, check_cookie);
    for (std::size_t i = 0; i < children.size(); ++i)
        print_in_place(t, i, m);
    return check_connection() ? 0 : 1;
}

// The history this user keeps, wherever it lives: found and opened at once.
locked_history find_history(intent why, bool read = true) {
    return open_history(HIDDEN_FILE, std::getenv("XDG_RUNTIME_DIR"), why, read);
}

// Opens the history for a change, under the display's lock. Waiting for
// another process's lock on the file is no silence of the server.
locked_history open_for_change(intent why, bool read = true) {
    pause_watch();
    locked_history h = find_history(why, read);
    watch_server();
    return h;
}

// The marked windows that the history does not hold.
std::vector<window_info> unrecorded(std::vector<window_info> marked, const history &ids) {
    std::erase_if(marked, [&](const window_info &w) { return contains(ids, w.id); });
    return marked;
}

std::vector<window_info> off_screen(std::vector<window_info> marked) {
    std::erase_if(marked, [](const window_info &w) { return w.viewable; });
    return marked;
}

// What a history command finds: the history, and on this display the
// windows it records and every window that carries the mark.
struct survey {
    locked_history h;
    display_start s;
    std::vector<window_info> recorded; // one a record, in the history's order
    std::vector<window_info> marked;   // bottom to top
};

// The recorded windows are asked `what` in one batch with the first level
// of the search for marked ones.
std::optional<survey> survey_display(intent why, unsigned what) {
    survey v;
    if (why == intent::read) {
        v.h = find_history(why);
        v.s = start_display(true);
    } else {
        v.s = start_display(false);
        if (!lock_display(v.s, true))
            return std::nullopt;
        v.h = open_for_change(why);
    }
    if (!usable(v.h))
        return std::nullopt;
    v.recorded = windows_of(v.h.ids);
    ask_windows(v.recorded, 0, v.s.a, what);
    // XCB finds a reply by walking past those not yet collected: a long
    // batch is taken whole before the next one goes out.
    if (v.recorded.size() >= windows_in_flight)
        collect_windows(v.recorded, 0);
    window_tree search = start_marked_search(v.s.tops, v.s.a, v.s.manager);
    collect_windows(v.recorded, 0);
    v.marked = marked_windows(std::move(search), v.s.a);
    if (!check_connection())
        return std::nullopt;
    return v;
}

int list_hidden_windows() {
    std::optional<survey> v = survey_display(intent::read, ask_names | ask_marker);
    if (!v)
        return 1;
    std::vector<window_info> extra = unrecorded(off_screen(v->marked), v->h.ids);
    if (!extra.empty())
        query_windows(extra, v->s.a, ask_names);
    if (v->h.ids.empty() && extra.empty()) {
        std::fputs("[stowin] No hidden windows\n", stdout);
        return check_connection() ? 0 : 1;
    }
    for (std::size_t i = 0; i < v->recorded.size(); ++i)
        print_window_line(v->h.ids[i],
                          v->recorded[i].marked ? v->recorded[i].name : std::string());
    for (const window_info &w : extra)
        print_window_line(w.id, w.name);
    return check_connection() ? 0 : 1;
}

// Empties the history, then takes the mark off every window of this
// display, so that they stay hidden and are no longer listed.
int clear_history() {
    std::optional<survey> v = survey_display(intent::create, ask_marker);
    if (!v || replace_history(v->h, {}) != replaced::done)
        return 1;
    std::vector<xcb_window_t> marked;
    for (const auto *list : {&v->recorded, &v->marked})
        for (const window_info &w : *list)
            if (w.marked)
                marked.push_back(w.id);
    drop_markers(marked, v->s.a);
    if (!check_connection())
        return 1;
    std::fputs("[stowin] Cleared hidden windows history\n", stdout);
    return 0;
}

// What hide and show are given: an id, or a word standing for one.
struct target {
    std::optional<window_id> id; // unset: the word found no window
    bool last = false;           // show last: chosen under the lock
    display_start s;
};

using finder = target (*)();

target start_target() {
    target t;
    t.s = start_display(false);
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
    if (t.s.manager)
        active = collect(xcb_get_property_reply, ask_property(root, t.s.a.net_active_window, 1));
    if (has_property(active)) {
        auto items = property_items(active);
        if (!items.empty() && items[0] != XCB_NONE)
            t.id = items[0];
        return t;
    }
    xcb_window_t w = focus ? focus->focus : XCB_NONE;
    while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != root) {
        std::vector<window_info> climb = windows_of({w});
        query_windows(climb, t.s.a, ask_wm_state | ask_tree);
        if (climb[0].client || (climb[0].parent == root && !t.s.manager)) {
            t.id = w;
            break;
        }
        if (climb[0].parent == root) {
            // A frame: it stands for its client, if it holds one.
            std::optional<window_info> client = resolve(w, t.s.a, 0, true);
            if (client && client->client)
                t.id = client->id;
            break;
        }
        w = climb[0].parent;
    }
    return t;
}

target last_hidden() {
    target t = start_target();
    t.last = true;
    return t;
}

// `held`: the manager did not let go of the window in time.
enum class taken { down, failed, held };

// Unmaps the window, together with `requests` sent before it. Under a
// manager it is hidden only once the manager has let go of it: until then
// a map still pending there could put it back on screen.
taken take_down(const window_info &w, const target &t, std::vector<xcb_void_cookie_t> requests) {
    bool away = t.s.manager && out_of_view(w, t.s.current_desktop);
    bool wait = t.s.manager && (w.viewable || w.wm_state == normal_state || away);
    if (wait)
        watch_window(w.id);
    withdraw(w.id, w.mapped, requests);
    if (away && w.mapped && !w.viewable) {
        // A manager that ignores the unmap of a client on a desktop out of
        // view lets go of it once it is on the desktop in view; the frame
        // it maps there for a moment is empty by then.
        requests.push_back(move_to_desktop(w.id, *t.s.current_desktop, t.s.a));
        requests.push_back(withdrawal_notice(w.id));
    }
    if (!confirm(requests))
        return taken::failed;
    if (wait) {
        window_info copy = w;
        std::vector<awaited> windows{{&copy}};
        await_manager(windows, until::withdrawn, t.s.a);
        if (!check_connection())
            return taken::failed;
        if (!windows[0].done)
            return taken::held;
    }
    return check_connection() ? taken::down : taken::failed;
}

// Maps each window as it was, and says which came back: with no manager
// the map itself does that; under one, the window's MapNotify.
std::vector<bool> bring_back(const std::vector<window_info *> &windows, const display_start &s) {
    const atoms &a = s.a;
    bool manager = s.manager;
    std::vector<xcb_void_cookie_t> requests;
    std::vector<std::size_t> map_at;
    for (window_info *w : windows) {
        std::size_t sent = requests.size();
        if (manager && !w->mapped)
            watch_window(w->id);
        if (manager && out_of_view(*w, s.current_desktop)) {
            // Onto the desktop in view: a manager may hold a client of
            // another desktop unmapped and ignore its map. One that holds a
            // window this tool hid lets go of it first, and the map then
            // comes again; a desktop left on a withdrawn window would be
            // where the manager puts it.
            requests.push_back(move_to_desktop(w->id, *s.current_desktop, a));
            if (w->marked) {
                if (w->client && w->wm_state == normal_state && !w->mapped)
                    requests.push_back(withdrawal_notice(w->id));
                requests.push_back(xcb_delete_property_checked(d, w->id, a.net_wm_desktop));
            }
        }
        map_as_it_was(*w, a, requests);
        map_at.push_back(requests.size() - 1);
        // The watch is a request too, though no cookie of it is kept.
        pace(static_cast<unsigned>(requests.size() - sent) + (manager && !w->mapped ? 1 : 0));
    }
    std::vector<bool> took;
    confirm(requests, &took);
    std::vector<bool> back(windows.size(), false);
    std::vector<awaited> waiting;
    std::vector<std::size_t> waiting_at;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        back[i] = !took.empty() && took[map_at[i]];
        if (back[i] && manager && !windows[i]->mapped) {
            waiting.push_back({windows[i]});
            waiting_at.push_back(i);
        }
    }
    await_manager(waiting, until::mapped, a);
    for (std::size_t j = 0; j < waiting.size(); ++j)
        back[waiting_at[j]] = waiting[j].done && !waiting[j].gone;
    return back;
}

void report_not_back(window_id id) {
    std::fprintf(stderr, "[stowin] Window 0x%lx did not come back; try again\n", id);
}

// Marks, records, unmaps, in that order and under the lock, so that a kill
// or an overlapping run at any point leaves the window recoverable.
int hide_window(target t) {
    if (!t.id) {
        std::fputs("[stowin] No active window\n", stderr);
        return 1;
    }
    if (refuse_root(*t.id))
        return 1;
    if (!lock_display(t.s, false))
        return 1;
    std::optional<window_info> found;
    if (*t.id <= max_window_id)
        found = resolve(*t.id, t.s.a, ask_marker | ask_net_state | ask_wm_state | ask_desktop,
                        t.s.manager);
    if (!check_connection())
        return 1;
    if (!found) {
        report_missing_window(*t.id);
        return 1;
    }
    const window_info &w = *found;

    locked_history h = open_for_change(intent::create);
    if (!usable(h))
        return 1;
    // Another display's window of the same id may hold the record: here it
    // is a first hide. So it is for a window that someone else has put back
    // on screen, whose stale record moves to the end, as the last hidden.
    bool recorded = contains(h.ids, w.id);
    bool back_on_screen = recorded && shown_again(w);
    bool hidden_here = recorded && w.marked && !back_on_screen;
    const history before = h.ids;
    std::vector<xcb_void_cookie_t> before_unmap;
    if (recorded && !back_on_screen) {
        before_unmap.push_back(set_marker(w, t.s.a));
    } else {
        history ids = h.ids;
        std::erase(ids, w.id);
        ids.push_back(w.id);
        if (replace_history(h, ids, [&] { return confirm({set_marker(w, t.s.a)}); }) !=
            replaced::done)
            return 1;
    }
    switch (take_down(w, t, before_unmap)) {
    case taken::down:
        break;
    case taken::failed:
        return 1;
    case taken::held: {
        // Left as it was: mapped again if it was, and without the mark and
        // the record that this run gave it.
        std::vector<xcb_void_cookie_t> undo;
        if (w.mapped)
            undo.push_back(xcb_map_window_checked(d, w.id));
        if (!w.marked)
            undo.push_back(drop_marker(w.id, t.s.a));
        if (!confirm(undo) || (h.ids != before && replace_history(h, before) != replaced::done))
            return 1;
        std::fprintf(stderr,
                     "[stowin] Window 0x%x was not hidden: the window manager did not let go "
                     "of it\n",
                     w.id);
        return 1;
    }
    }
    print_window_message(w.id, hidden_here ? " is already hidden\n"
                                           : " added to history and hidden\n");
    return 0;
}

// What `show last` finds: the window it stands for, the last recorded one
// that is marked on this display and off screen, else the topmost marked
// window here that is off screen; and the marked windows back on screen,
// shown by someone else, whose marks and records are stale. Records of
// other displays' windows are left alone.
struct last_choice {
    std::optional<window_info> window;
    std::vector<xcb_window_t> back; // marked, and on screen again
};

last_choice find_last_hidden(const history &ids, const history &tops, const atoms &a,
                             bool manager) {
    last_choice found;
    std::vector<window_info> recorded = windows_of(ids);
    query_windows(recorded, a, ask_attributes | ask_marker | ask_wm_state | ask_desktop);
    for (const window_info &w : recorded)
        if (shown_again(w))
            found.back.push_back(w.id);
    for (auto w = recorded.rbegin(); w != recorded.rend() && !found.window; ++w)
        if (w->exists && w->marked && !shown_again(*w))
            found.window = std::move(*w);
    if (found.window)
        return found;
    std::vector<window_info> marked =
        marked_windows(start_marked_search(tops, a, manager), a);
    for (const window_info &w : marked)
        if (shown_again(w))
            found.back.push_back(w.id);
    marked = off_screen(std::move(marked));
    if (!marked.empty())
        found.window = std::move(marked.back());
    return found;
}

history without(history ids, const std::vector<xcb_window_t> &windows) {
    std::erase_if(ids, [&](window_id id) {
        return std::find(windows.begin(), windows.end(), id) != windows.end();
    });
    return ids;
}

// Maps; only once the window is back on screen does its record go, and
// then its mark. A window that carries no mark here was not hidden here,
// and its record, if any, stays for its own display.
int show_window(target t) {
    if (!t.last && refuse_root(*t.id))
        return 1;
    if (!lock_display(t.s, t.last))
        return 1;
    // Locked even when missing, so that a run that makes the file anew
    // waits for this one.
    locked_history h = open_for_change(intent::create);
    if (!usable(h))
        return 1;
    std::optional<window_info> found;
    std::vector<xcb_window_t> back_already;
    if (t.last) {
        last_choice last = find_last_hidden(h.ids, t.s.tops, t.s.a, t.s.manager);
        found = std::move(last.window);
        back_already = std::move(last.back);
        if (!found) {
            if (!back_already.empty()) {
                history ids = without(h.ids, back_already);
                if (ids != h.ids && replace_history(h, ids) != replaced::done)
                    return 1;
                drop_markers(back_already, t.s.a);
            }
            if (check_connection())
                std::fputs("[stowin] No hidden windows\n", stdout);
            return 1;
        }
    } else if (*t.id <= max_window_id) {
        found = resolve(*t.id, t.s.a, ask_marker | ask_wm_state | ask_desktop, t.s.manager);
    }
    if (!check_connection())
        return 1;
    if (!found) {
        report_missing_window(*t.id);
        return 1;
    }
    window_info &w = *found;
    bool back = false;
    auto map = [&] {
        back = bring_back({&w}, t.s)[0];
        return back;
    };
    // A record is replaced only once the window is back, and the new file
    // is written before the map, so that a failed write changes nothing.
    bool recorded = w.marked && contains(h.ids, w.id);
    history ids = without(h.ids, back_already);
    if (recorded)
        std::erase(ids, w.id);
    if (ids != h.ids) {
        if (replace_history(h, ids, map) == replaced::failed)
            return 1;
    } else {
        map();
    }
    if (!back) {
        if (check_connection())
            report_not_back(w.id);
        return 1;
    }
    drop_markers(back_already, t.s.a);
    if (!w.marked) {
        print_window_message(w.id, " was not in hidden history\n");
        return 0;
    }
    if (!confirm({drop_marker(w.id, t.s.a)}))
        return 1;
    print_window_message(w.id, " removed from history and shown\n");
    return 0;
}

// Maps every window that this tool hid on this display, recorded or only
// marked, then writes the history once, holding only the windows that did
// not come back. Holds the lock throughout, so that a window hidden
// meanwhile by another run is not wiped from the history.
int restore_windows() {
    std::optional<survey> v =
        survey_display(intent::create, ask_attributes | ask_marker | ask_wm_state | ask_desktop);
    if (!v)
        return 1;
    locked_history &h = v->h;
    const display_start &s = v->s;
    std::vector<window_info> &recorded = v->recorded;
    std::vector<window_info> extra = unrecorded(v->marked, h.ids);

    // A hand-edited file may hold an id twice; the second is no longer there.
    // Records without the mark here belong to other displays' windows, or to
    // windows long gone. A marked window on screen was shown by someone
    // else: its mark and record go, and it is not shown again.
    std::unordered_set<window_id> seen;
    std::vector<window_info *> to_map;
    std::vector<xcb_window_t> back_already;
    // What each window prints, in order: its place in to_map, or `repeated`
    // for an id's second mention.
    constexpr std::size_t repeated = SIZE_MAX;
    std::vector<std::pair<std::size_t, window_id>> mentions;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (h.ids[i] > max_window_id || !recorded[i].exists || !recorded[i].marked)
            continue;
        if (shown_again(recorded[i])) {
            back_already.push_back(recorded[i].id);
            continue;
        }
        bool first = seen.insert(h.ids[i]).second;
        mentions.emplace_back(first ? to_map.size() : repeated, h.ids[i]);
        if (first)
            to_map.push_back(&recorded[i]);
    }
    for (window_info &w : extra) {
        if (shown_again(w)) {
            back_already.push_back(w.id);
            continue;
        }
        mentions.emplace_back(to_map.size(), w.id);
        to_map.push_back(&w);
    }
    std::vector<bool> back = bring_back(to_map, s);
    if (!check_connection())
        return 1;

    history kept;
    for (std::size_t i = 0; i < to_map.size(); ++i)
        if (!back[i] && contains(h.ids, to_map[i]->id))
            kept.push_back(to_map[i]->id);
    if (replace_history(h, kept) != replaced::done)
        return 1;
    std::vector<xcb_void_cookie_t> drops;
    drops.reserve(to_map.size());
    for (std::size_t i = 0; i < to_map.size(); ++i)
        if (back[i]) {
            drops.push_back(drop_marker(to_map[i]->id, s.a));
            pace();
        }
    int status = confirm(drops) ? 0 : 1;
    drop_markers(back_already, s.a);
    bool all_back = true;
    for (auto [at, id] : mentions) {
        if (at == repeated) {
            print_window_message(id, " was not in hidden history\n");
        } else if (back[at]) {
            print_window_message(id, " removed from history and shown\n");
        } else {
            report_not_back(id);
            all_back = false;
        }
    }
    if (!all_back)
        return 1;
    std::fputs("[stowin] Restored all hidden windows and cleared history\n", stdout);
    return status;
}

// `hide active` and `show last` name the window a key binding wants.
int with_window(const char *arg, const char *word, finder find, int (*action)(target)) {
    if (std::strcmp(arg, word) == 0)
        return action(find());
    std::optional<window_id> id = parse_window_id(arg);
    if (!id) {
        std::fprintf(stderr, "[stowin] Invalid window id: %s\n", arg);
        return 1;
    }
    return action(given_id(*id));
}

int run_command(int argc, char **argv) {
    if (argc == 0)
        return list_visible_windows();
    std::string_view command = argv[0];
    if (argc == 2) {
        if (command == "show")
            return with_window(argv[1], "last", last_hidden, show_window);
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

// Descriptors 0, 1 and 2 that the caller closed are opened on /dev/null, so
// that neither the X connection nor the history file takes one of them and
// receives what is printed.
bool standard_descriptors_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0)
                close(null);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!standard_descriptors_open())
        return 1;
    // A closed pipe shows as a failed write, reported with the exit status
    // for it, not as a kill.
    signal(SIGPIPE, SIG_IGN);
    // Every command is bounded, the connection's setup included.
    watch_server();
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
    if (unconfirmed)
        collect(xcb_get_input_focus_reply, xcb_get_input_focus(d));

    if (!check_connection())
        status = 1;
    xcb_disconnect(d);
    flush_output();
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "[stowin] Cannot write to standard output: %s\n",
                     std::strerror(output_error != 0 ? output_error : EIO));
        status = 1;
    }
    return status;
}
