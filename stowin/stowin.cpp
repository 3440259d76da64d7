// stowin: lists the visible top-level windows, hides (unmaps) and shows
// (maps) windows, and remembers the ids it hid so they can be restored.

#include "core.h"

#include <xcb/xcb.h>

#include <algorithm>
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
// reports each one it rejected. True when all of them took effect.
bool confirm(const std::vector<xcb_void_cookie_t> &requests) {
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
    }
    return check_connection() && ok;
}

// ---- Atoms ----------------------------------------------------------------

struct atoms {
    xcb_atom_t net_wm_name = XCB_NONE;
    xcb_atom_t wm_name = XCB_NONE;
    xcb_atom_t hidden = XCB_NONE; // the marker on a window this tool hid
    xcb_atom_t atom = XCB_NONE;
};

struct atom_cookies {
    xcb_intern_atom_cookie_t net_wm_name, wm_name, hidden, atom;
};

xcb_intern_atom_cookie_t intern(const char *name) {
    return xcb_intern_atom(d, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

// Looked up by name on every run, sent with the first batch of a command.
atom_cookies ask_atoms() {
    return {intern("_NET_WM_NAME"), intern("WM_NAME"), intern("_STOWIN_HIDDEN"), intern("ATOM")};
}

xcb_atom_t collect_atom(xcb_intern_atom_cookie_t cookie) {
    auto r = collect(xcb_intern_atom_reply, cookie);
    return r ? r->atom : XCB_NONE;
}

atoms collect_atoms(const atom_cookies &c) {
    return {collect_atom(c.net_wm_name), collect_atom(c.wm_name), collect_atom(c.hidden),
            collect_atom(c.atom)};
}

// ---- Window queries -------------------------------------------------------

xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property) {
    // The largest length asks for the whole value.
    return xcb_get_property(d, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX);
}

bool has_property(const reply<xcb_get_property_reply_t> &r) {
    return r && r->type != XCB_NONE;
}

// A property's bytes up to the first NUL; empty when there is none.
std::string property_text(const reply<xcb_get_property_reply_t> &r) {
    if (!has_property(r))
        return {};
    const char *bytes = static_cast<const char *>(xcb_get_property_value(r.get()));
    std::size_t size = static_cast<std::size_t>(xcb_get_property_value_length(r.get()));
    if (r->format != 32)
        return {bytes, strnlen(bytes, size)};
    // Format-32 items have always reached us widened to longs; keep the
    // names that gave.
    std::string wide;
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        std::int32_t item;
        std::memcpy(&item, bytes + at, 4);
        long widened = item;
        wide.append(reinterpret_cast<const char *>(&widened), sizeof widened);
    }
    return wide.substr(0, strnlen(wide.data(), wide.size()));
}

// What the listings need of one window.
struct window_info {
    xcb_window_t id = 0;
    xcb_get_property_cookie_t net_name_cookie{}, name_cookie{}, marker_cookie{};
    xcb_get_window_attributes_cookie_t attributes_cookie{};
    bool exists = false;
    bool viewable = false;
    bool marked = false;
    std::string name; // _NET_WM_NAME, or WM_NAME when that is empty
};

enum ask : unsigned { names = 1, attributes = 2, marker = 4 };

void ask_windows(std::vector<window_info> &windows, const atoms &a, unsigned what) {
    for (window_info &w : windows) {
        if (what & names) {
            w.net_name_cookie = ask_property(w.id, a.net_wm_name);
            w.name_cookie = ask_property(w.id, a.wm_name);
        }
        if (what & attributes)
            w.attributes_cookie = xcb_get_window_attributes(d, w.id);
        if (what & marker)
            w.marker_cookie = ask_property(w.id, a.hidden);
    }
}

void collect_windows(std::vector<window_info> &windows, unsigned what) {
    for (window_info &w : windows) {
        if (what & names) {
            w.name = property_text(collect(xcb_get_property_reply, w.net_name_cookie));
            auto wm_name = collect(xcb_get_property_reply, w.name_cookie);
            if (w.name.empty())
                w.name = property_text(wm_name);
        }
        if (what & attributes) {
            auto r = collect(xcb_get_window_attributes_reply, w.attributes_cookie);
            w.exists = r != nullptr;
            w.viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        }
        if (what & marker)
            w.marked = has_property(collect(xcb_get_property_reply, w.marker_cookie));
    }
}

// An id past 29 bits asks about window 0, which never exists.
std::vector<window_info> windows_of(const history &ids) {
    std::vector<window_info> windows(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        windows[i].id = static_cast<xcb_window_t>(ids[i] <= max_window_id ? ids[i] : 0);
    return windows;
}

// The root's children, bottom to top as the server stacks them.
history collect_children(xcb_query_tree_cookie_t cookie) {
    auto tree = collect(xcb_query_tree_reply, cookie);
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

void print_window_line(window_id window, const std::string &name) {
    std::printf("0x%lx \t", window);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::putchar('\n');
    std::fflush(stdout);
}

// ---- Hiding and showing -----------------------------------------------------

// The marker says that this tool hid the window; it lives and dies with the
// window, so a recorded id without it names some other window.
xcb_void_cookie_t set_marker(xcb_window_t window, const atoms &a) {
    return xcb_change_property_checked(d, XCB_PROP_MODE_REPLACE, window, a.hidden, a.atom, 32, 0,
                                       nullptr);
}

xcb_void_cookie_t drop_marker(xcb_window_t window, const atoms &a) {
    return xcb_delete_property_checked(d, window, a.hidden);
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

int list_visible_windows() {
    atom_cookies atom_cookies = ask_atoms();
    xcb_query_tree_cookie_t tree = xcb_query_tree(d, root);
    atoms a = collect_atoms(atom_cookies);
    std::vector<window_info> windows = windows_of(collect_children(tree));
    ask_windows(windows, a, names | attributes);
    collect_windows(windows, names | attributes);
    for (const window_info &w : windows)
        if (!w.name.empty() && w.viewable)
            print_window_line(w.id, w.name);
    return check_connection() ? 0 : 1;
}

int list_hidden_windows() {
    atom_cookies atom_cookies = ask_atoms();
    locked_history h = open_history(HIDDEN_FILE, intent::read);
    atoms a = collect_atoms(atom_cookies);
    if (!usable(h, false))
        return 1;
    if (h.ids.empty()) {
        std::fputs("[stowin] No hidden windows\n", stdout);
        return 0;
    }
    std::vector<window_info> windows = windows_of(h.ids);
    ask_windows(windows, a, names | marker);
    collect_windows(windows, names | marker);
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

// Marks, records, unmaps, in that order and under the lock, so that a kill
// or an overlapping run at any point leaves the window recoverable.
int hide_window(window_id id) {
    if (id > max_window_id) {
        report_missing_window(id);
        return 1;
    }
    auto window = static_cast<xcb_window_t>(id);
    atom_cookies atom_cookies = ask_atoms();
    std::vector<window_info> target = windows_of({window});
    ask_windows(target, {}, attributes);
    atoms a = collect_atoms(atom_cookies);
    collect_windows(target, attributes);
    if (!target[0].exists) {
        report_missing_window(id);
        return 1;
    }

    locked_history h = open_history(HIDDEN_FILE, intent::create);
    if (!usable(h, true))
        return 1;
    bool recorded = contains(h.ids, id);
    if (!recorded) {
        history ids = h.ids;
        ids.push_back(id);
        if (replace_history(h, ids, [&] { return confirm({set_marker(window, a)}); }) !=
            replaced::done)
            return 1;
        if (!confirm({xcb_unmap_window_checked(d, window)}))
            return 1;
    } else if (!confirm({set_marker(window, a), xcb_unmap_window_checked(d, window)})) {
        return 1;
    }
    print_window_message(id, recorded ? " is already hidden\n" : " added to history and hidden\n");
    return 0;
}

// Maps, and only once the server has confirmed that drops the record and
// then the marker.
int show_window(window_id id) {
    std::vector<window_info> target;
    atom_cookies atom_cookies = ask_atoms();
    if (id <= max_window_id) {
        target = windows_of({static_cast<xcb_window_t>(id)});
        ask_windows(target, {}, attributes);
    }
    atoms a = collect_atoms(atom_cookies);
    collect_windows(target, attributes);

    locked_history h = open_history(HIDDEN_FILE, intent::change);
    if (!usable(h, false))
        return 1;
    bool recorded = contains(h.ids, id);
    if (target.empty() || !target[0].exists) {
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
    auto window = static_cast<xcb_window_t>(id);
    if (recorded) {
        if (!usable(h, true))
            return 1;
        history ids = h.ids;
        std::erase(ids, id);
        auto map = [&] { return confirm({xcb_map_window_checked(d, window)}); };
        if (replace_history(h, ids, map) != replaced::done || !confirm({drop_marker(window, a)}))
            return 1;
    } else if (!confirm({xcb_map_window_checked(d, window), drop_marker(window, a)})) {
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
    atom_cookies atom_cookies = ask_atoms();
    locked_history h = open_history(HIDDEN_FILE, intent::create);
    atoms a = collect_atoms(atom_cookies);
    if (!usable(h, true))
        return 1;

    std::vector<window_info> windows = windows_of(h.ids);
    ask_windows(windows, a, attributes | marker);
    collect_windows(windows, attributes | marker);

    int status = 0;
    std::set<window_id> seen;
    std::vector<const char *> endings(windows.size(), nullptr);
    std::vector<xcb_window_t> to_map;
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
        to_map.push_back(windows[i].id);
    }

    auto map_all = [&] {
        std::vector<xcb_void_cookie_t> maps;
        for (xcb_window_t w : to_map)
            maps.push_back(xcb_map_window_checked(d, w));
        if (!confirm(maps))
            status = 1;
        return check_connection();
    };
    if (replace_history(h, {}, map_all) != replaced::done)
        return 1;
    std::vector<xcb_void_cookie_t> drops;
    for (xcb_window_t w : to_map)
        drops.push_back(drop_marker(w, a));
    if (!confirm(drops))
        status = 1;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (endings[i] != nullptr)
            print_window_message(windows[i].id, endings[i]);
    std::fputs("[stowin] Restored all hidden windows and cleared history\n", stdout);
    return status;
}

int with_window_id(const char *arg, int (*action)(window_id)) {
    std::optional<window_id> id = parse_window_id(arg);
    if (!id) {
        std::fprintf(stderr, "[stowin] Invalid window id: %s\n", arg);
        return 1;
    }
    return action(*id);
}

int run_command(int argc, char **argv) {
    if (argc == 0)
        return list_visible_windows();
    std::string_view command = argv[0];
    if (argc == 2) {
        if (command == "show")
            return with_window_id(argv[1], show_window);
        if (command == "hide")
            return with_window_id(argv[1], hide_window);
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "[stowin] Cannot write to standard output: %s\n",
                     std::strerror(errno));
        status = 1;
    }
    return status;
}
