// SPDX-License-Identifier: MIT
// What a command learns of windows: their answers, asked in batches, the
// rule of what is a client, a frame or the manager's own, and the one
// search of the window tree, down to the clients and up to the top.
#pragma once

#include "conversation.h"
#include "core.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace stowin {

// X resource ids have 29 bits; a larger number names no window, and is never
// cut down onto one that does.
inline constexpr window_id max_window_id = 0x1fffffff;

// ICCCM's WM_STATE values.
inline constexpr std::uint32_t withdrawn_state = 0;
inline constexpr std::uint32_t normal_state = 1;
inline constexpr std::uint32_t iconic_state = 3;

// What to ask of a window.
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
    xcb_window_t root = XCB_NONE; // of its screen, once known
    std::vector<xcb_window_t> children;
};

// A long batch has at most this many windows asked and not yet collected:
// their answers keep the watchdog from taking a busy server for a silent
// one, and a socket that never fills never blocks a write.
inline constexpr std::size_t windows_in_flight = 512;

// The window an id names. An id past 29 bits stands for window 0, which
// never exists.
inline xcb_window_t as_window(window_id id) {
    return static_cast<xcb_window_t>(id <= max_window_id ? id : 0);
}

// The root of the window's screen; the run's own until it is known.
inline xcb_window_t root_of(const window_info &w) { return w.root != XCB_NONE ? w.root : root; }

// One window each for `ids`, nothing asked yet.
std::vector<window_info> windows_of(const history &ids, xcb_window_t root = XCB_NONE);

// Sends what each window from `from` on asks for in its `asks`; collects
// them, each once.
void send_asks(std::vector<window_info> &windows, std::size_t from, const atoms &a);
void collect_windows(std::vector<window_info> &windows, std::size_t from = 0);

// Asks `what` of every window from `from` on.
void ask_windows(std::vector<window_info> &windows, const atoms &a, unsigned what,
                 std::size_t from = 0);
void query_windows(std::vector<window_info> &windows, const atoms &a, unsigned what);

// ---- The rule ---------------------------------------------------------------

// A window this tool hid on this display carries the mark, and keeps it
// while it lives. A recorded id without it names another display's window,
// or one long gone.
inline bool marked_here(const window_info &w) { return w.marked; }

// Not on screen. A marked window is hidden still while it is off screen.
inline bool off_screen(const window_info &w) { return !w.viewable; }

// A window this tool hid that is still off screen.
inline bool still_hidden(const window_info &w) { return marked_here(w) && off_screen(w); }

// A window this tool hid that is on screen again, mapped by its client,
// another program or a restarted manager: no longer hidden, and its mark
// and record are stale.
inline bool shown_again(const window_info &w) { return marked_here(w) && !off_screen(w); }

// On a desktop out of view: one that the manager has (below its number of
// desktops, when it says), other than the one in view, and not all of
// them. Some managers unmap the clients there themselves, or their frames,
// and ignore both their unmaps and their maps until the desktop is in view
// again; some name a desktop that they do not have.
bool out_of_view(const window_info &w, std::optional<std::uint32_t> current,
                 std::optional<std::uint32_t> desktops);

// A window manager is running when some client redirects the root's
// children; only then can a window be a frame with a client inside.
bool manager_running(xcb_get_window_attributes_cookie_t root_attributes);

// The screens' roots, which stand for no window a user could hide.
bool is_root(window_id id);

// What is known of a running manager. The ids of one X client's windows
// share the bits outside the setup's resource-id mask, so the manager's own
// windows (decorations, guard and input windows, its check window) are
// those that share its check window's.
struct manager_view {
    xcb_window_t check = XCB_NONE; // its _NET_SUPPORTING_WM_CHECK window
    std::uint32_t owner_bits = 0;

    bool owns(xcb_window_t w) const {
        return check != XCB_NONE && (w & owner_bits) == (check & owner_bits);
    }
};

// The manager whose check window `check` names, until it is confirmed.
manager_view manager_named(xcb_window_t check);

// A check window names itself; one that a manager left behind when it went
// is gone, or its id now belongs to another program.
xcb_window_t confirmed_check(xcb_window_t check, xcb_get_property_cookie_t cookie);

// On screen, no minimized client (some managers keep one mapped, Iconic)
// and none of the manager's own windows.
bool on_screen(const window_info &w, const manager_view &m);

// ---- The search -------------------------------------------------------------

// How a search goes down through a window that is not a client.
enum class descent {
    none,     // no manager: there are no frames
    viewable, // the listing: through what is on screen
    frames,   // an id given for hide or show: through any child of the root
};

// A window's way up: the windows above it, the lowest first, to the
// root's child that holds it, or to the client that it is inside when the
// climb stops at clients.
struct climb {
    std::size_t from;               // its node
    std::vector<xcb_window_t> path; // the windows above, the lowest first
    xcb_window_t end = XCB_NONE;    // where it stopped, once known
    bool lost = false;              // a window on the way is gone
};

// How a search goes, set before it starts.
struct search_settings {
    descent rule = descent::none;
    manager_view manager;
    std::unordered_set<xcb_window_t> tops; // the root's children, when known
    bool stop_at_clients = false;          // a climb ends at a client too
    bool trust_trees = false;              // a climb passes unasked where a tree told
    unsigned down_asks = 0;                // asked of the windows found going down
    unsigned climb_asks = ask_tree;        // asked of the windows climbed through
};

// The search of the window tree, a level a round: each round sends every
// request that no answer still to come is needed for, so a search costs
// one round trip a level however many windows it looks at. It goes down
// from the windows given, as its descent lets through, and up from those
// it climbs from. The manager's own windows found going down are never
// asked their names. Each window it meets is a node, known by its index;
// adding a node may move the others, so no reference into them is kept
// across an addition.
class window_search {
public:
    window_search() = default;
    explicit window_search(search_settings how) : how_(std::move(how)) {}
    const search_settings &settings() const { return how_; }

    // Adds a window asked `asks`, searched inside when `search` says so.
    // Its node.
    std::size_t add(xcb_window_t id, unsigned asks, bool search = false);
    // Adds `child`, found inside `node`, asked `asks` and searched inside.
    std::size_t add_inside(std::size_t node, xcb_window_t child, unsigned asks);
    // Searches inside a node already answered, as if it had been given so.
    void search_inside(std::size_t node);
    // Climbs from a node, added or answered.
    void climb_from(std::size_t node);
    // Asks `asks` of the windows on a climb's way that it passed unasked.
    void ask_on_the_way(const climb &c, unsigned asks);

    // Sends what no node has asked yet. A caller may send a batch of its
    // own between this and finish_round; replies are best taken in the
    // order they were asked, since XCB finds each one by walking those not
    // yet collected.
    void send_round(const atoms &a);
    // Collects what was sent and follows the answers: true when that asked
    // more.
    bool finish_round(const atoms &a);
    // Rounds until the search has found all it looks for.
    void run(const atoms &a);
    // Collects what was sent, and follows none of it: a search given up
    // leaves no reply behind.
    void collect_sent();
    // Something is added and not yet sent.
    bool asking() const { return sent_ < nodes_.size(); }
    // Some climb is not at its end yet.
    bool climbing() const;

    const window_info &node(std::size_t i) const { return nodes_[i]; }
    std::size_t size() const { return nodes_.size(); }
    const std::vector<climb> &climbs() const { return climbs_; }
    // The clients inside a node, depth first and bottom to top.
    std::vector<std::size_t> clients_inside(std::size_t node) const;
    // The node of a window climbed through; none when it was passed unasked.
    std::optional<std::size_t> climbed(xcb_window_t id) const;

private:
    search_settings how_;
    std::vector<window_info> nodes_;
    std::vector<std::vector<std::size_t>> inside_; // the children found, by node
    std::vector<climb> climbs_;
    std::unordered_map<xcb_window_t, std::size_t> climbed_; // nodes above, by window
    // Parents learnt from the trees read: a climb through one of their
    // children needs no question.
    std::unordered_map<xcb_window_t, xcb_window_t> parents_;
    std::vector<bool> searched_; // its children are searched
    std::vector<bool> found_;    // found going down, not given
    std::size_t sent_ = 0;       // the nodes asked so far
    std::size_t followed_ = 0;   // the nodes whose answers are followed

    bool descends(std::size_t node) const;
    void go_down(std::size_t node);
    void go_up();
    std::optional<xcb_window_t> next_up(climb &c, xcb_window_t at);
    void step_up(climb &c, xcb_window_t at, xcb_window_t parent);
    void clients_below(std::size_t node, std::vector<std::size_t> &found) const;
};

// A search down from `tops` as `rule` lets through, each window asked `asks`.
window_search search_down(const std::vector<xcb_window_t> &tops, search_settings how);

// ---- What the commands look for --------------------------------------------

// The window that an id given for hide or show stands for. A window inside
// a client stands for that client. A frame stands for the first viewable
// client inside it (a tabbed frame holds several), or its one client when
// minimized, since unmapping the frame behind its manager's back loses the
// window; a window inside a frame stands for the frame. With no manager, a
// window stands for the root's child that holds it. Asked `what` besides;
// a window this tool hid is itself when `what` asks for the mark.
// The first round may go out with another batch: resolve sends it if not.
window_search ask_for(window_id id, unsigned what, bool manager);
std::optional<window_info> resolve(window_search s, const atoms &a);

} // namespace stowin
