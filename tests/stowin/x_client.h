// SPDX-License-Identifier: MIT
// The test's own X connection: windows made and changed, and their
// properties and states read straight from the server.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harness {

template <class T> using reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> reply<T> owned(T *p) { return reply<T>(p, &std::free); }

// WM_STATE's states.
constexpr long withdrawn_state = 0;
constexpr long normal_state = 1;
constexpr long iconic_state = 3;

struct property {
    bool present = false;
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 8;
    std::string bytes;
};

// A window to make; a name left out is not set at all.
struct window_options {
    std::optional<std::string> net_name = std::nullopt; // _NET_WM_NAME, in UTF-8
    std::optional<std::string> wm_name = std::nullopt;  // WM_NAME
    bool mapped = true;
    xcb_window_t parent = XCB_NONE; // none: the root
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 50;
    std::uint16_t height = 50;
    bool override_redirect = false;
    // USPosition in its normal hints, so that no manager (twm above all)
    // has it placed by hand.
    bool placed = false;
};

class xclient {
public:
    explicit xclient(const std::string &display);
    ~xclient();
    xclient(const xclient &) = delete;
    xclient &operator=(const xclient &) = delete;

    bool ok() const { return xcb_connection_has_error(c) == 0; }

    // A round trip: the server has carried out every request made before.
    void sync();

    xcb_atom_t atom(const std::string &name);

    // The id this connection's next window will get.
    xcb_window_t next_id();

    // Made, and synced.
    xcb_window_t create(const window_options &options);
    // Named in WM_NAME only.
    xcb_window_t window(const std::string &name, bool mapped);
    // An id that no longer names a window.
    xcb_window_t dead_window();

    void map(xcb_window_t w) { xcb_map_window(c, w); }
    void unmap(xcb_window_t w) { xcb_unmap_window(c, w); }
    void destroy(xcb_window_t w) { xcb_destroy_window(c, w); }
    void reparent(xcb_window_t w, xcb_window_t parent, std::int16_t x, std::int16_t y) {
        xcb_reparent_window(c, w, parent, x, y);
    }
    void resize(xcb_window_t w, std::uint32_t width, std::uint32_t height);
    // The input focus, reverting to the pointer root.
    void focus(xcb_window_t w);
    // Redirects the root's children, as a manager does; false when another
    // client already does.
    bool redirect();
    // Some client redirects the root's children.
    bool redirected();

    property get(xcb_window_t w, xcb_atom_t name);
    // A property not present is deleted.
    void put(xcb_window_t w, xcb_atom_t name, const property &p);
    void set_text(xcb_window_t w, const std::string &name, const std::string &type,
                  const std::string &value);
    void set_atoms(xcb_window_t w, const std::string &name, const std::vector<std::string> &atoms);
    void set_windows(xcb_window_t w, const std::string &name, const std::vector<xcb_window_t> &ids);
    void set_wm_state(xcb_window_t w, long state);
    void erase(xcb_window_t w, const std::string &name) { xcb_delete_property(c, w, atom(name)); }

    // A property's 32-bit items; none when it is not there.
    std::optional<std::vector<long>> values(xcb_window_t w, const std::string &name);
    // An 8-bit property; none when it is not there.
    std::optional<std::string> text(xcb_window_t w, const std::string &name);
    // The atoms' names in a property; none when it is not there.
    std::optional<std::vector<std::string>> atom_names(xcb_window_t w, const std::string &name);
    std::optional<long> wm_state(xcb_window_t w);

    // The mark the tool sets on a window it hid.
    xcb_atom_t marker_atom() { return atom("_STOWIN_HIDDEN"); }
    // The runs of the tool that hold the server's lock or wait for it: the
    // live pairs [window, nonce] in screen 0's root's _STOWIN_LOCK, each
    // window still there and carrying its nonce in a _STOWIN_LOCK of its own.
    int lock_entries();
    // Some run holds the lock (or waits for it).
    bool display_locked() { return lock_entries() > 0; }
    void mark(xcb_window_t w);
    bool marked(xcb_window_t w) { return get(w, marker_atom()).present; }

    // -1 for a window that is gone.
    int map_state(xcb_window_t w) { return map_states({w})[0]; }
    // Many windows in one round trip.
    std::vector<int> map_states(const std::vector<xcb_window_t> &ws);
    bool viewable(xcb_window_t w) { return map_state(w) == XCB_MAP_STATE_VIEWABLE; }
    std::vector<xcb_window_t> children(xcb_window_t w);
    // The root's child that holds `w`: its frame under a reparenting
    // manager, `w` itself otherwise; 0 when it is gone.
    xcb_window_t top_level(xcb_window_t w);
    // -1 for a window that is gone.
    int width(xcb_window_t w);

    // How many clients the server has now, from the X-Resource extension:
    // a killed run's requests are all carried out once its connection is gone.
    int clients();
    // Waits until the server has no more than `count` clients.
    bool settle(int count);

    xcb_connection_t *c;
    // The root of the screen the display names (":7.1": screen 1's), and
    // every screen's, screen 0's first.
    xcb_window_t root = 0;
    std::vector<xcb_window_t> roots;

private:
    xcb_window_t pending = 0;
    std::map<std::string, xcb_atom_t> atoms;
};

} // namespace harness
