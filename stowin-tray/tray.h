// SPDX-License-Identifier: MIT
// What the parts of stowin-tray share: the connection, the atoms, the icons
// in the tray and the host that holds them.
#pragma once

#include <cairo.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <poll.h>
#include <cstdlib>
#include <sys/mman.h>
#include <memory>
#include <string>
#include <vector>

namespace tray {

struct c_free {
    void operator()(void *p) const { std::free(p); }
};
template <class T> using reply = std::unique_ptr<T, c_free>;

struct surface_free {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
using surface = std::unique_ptr<cairo_surface_t, surface_free>;

struct cairo_free {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using context = std::unique_ptr<cairo_t, cairo_free>;

extern xcb_connection_t *conn;
extern xcb_screen_t *screen; // the first screen, whose tray and root are used

struct atom_set {
    xcb_atom_t stowin_changes, stowin_hidden, tray_icon, tray_menu, tray_instance, tray_picking;
    xcb_atom_t manager, system_tray, tray_opcode, tray_visual, xembed_info, compositor;
    xcb_atom_t net_wm_name, net_wm_icon, utf8_string, compound_text, net_wm_window_type;
    xcb_atom_t type_tooltip, type_popup_menu, type_dock, type_desktop, wm_state, timestamp;
};
extern atom_set atoms;

// The messages said from more than one place.
inline constexpr char already_running[] = "[stowin-tray] Already running on this display\n";
inline constexpr char server_gone[] = "[stowin-tray] The X server closed the connection\n";

// One icon in the tray: the launcher (target 0) or a hidden window.
struct slot {
    xcb_window_t target = XCB_NONE;
    std::string name;    // read by its type, in UTF-8
    std::string failure; // the last failed show, told in the tooltip
    xcb_window_t window = XCB_NONE;
    std::uint16_t width = 22, height = 22;
    std::uint16_t hinted = 0; // the side its size hints ask
    surface image;     // drawn for width x height; empty until read
    bool busy = false; // a show of it is running
};

// The tray that holds the icons.
struct tray_host {
    xcb_window_t owner = XCB_NONE;
    xcb_visualtype_t *visual = nullptr; // the icons' visual
    std::uint8_t depth = 0;
    xcb_colormap_t colormap = XCB_NONE;
    bool argb = false;
    xcb_window_t compositor = XCB_NONE; // owns _NET_WM_CM_S0, watched for its end
};

struct session {
    std::vector<slot> slots; // the launcher first when there is one
    tray_host host;
    xcb_window_t leader = XCB_NONE; // holds the one-instance selection
    bool told_waiting = false;
    bool list_wanted = false;
    std::vector<xcb_window_t> icons_wanted; // targets whose image is to be read
    std::vector<xcb_window_t> names_wanted; // targets whose name is to be read
    int child_deadline = 30;                // seconds: a run of stowin taking longer is killed
};
extern session s;

// x.cpp
bool connect_display();
xcb_visualtype_t *find_visual(xcb_visualid_t id, std::uint8_t *depth = nullptr);
void set_class(xcb_window_t w, const char *instance);
void set_text(xcb_window_t w, xcb_atom_t property, const std::string &text);
void set_cardinals(xcb_window_t w, xcb_atom_t property, const std::vector<std::uint32_t> &v);
void set_atoms(xcb_window_t w, xcb_atom_t property, const std::vector<xcb_atom_t> &v);
// Whether the tray may choose what it hears from w, as from a hidden window:
// not from one of its own connection's, its host's, the compositing
// manager's or a root, heard for ends of their own. A record, of this
// display or another, can name any id.
bool may_watch(xcb_window_t w);
slot *slot_of_window(xcb_window_t w);
slot *slot_of_target(xcb_window_t target);
// The root's child that holds w (a tray's panel, a client's frame); none
// when w is gone.
xcb_window_t top_of(xcb_window_t w);
// The targets of `wanted` that still have an icon, each once; `wanted` emptied.
std::vector<xcb_window_t> take_wanted(std::vector<xcb_window_t> &wanted);
std::string valid_utf8(const std::string &text, std::size_t max_chars);

// dock.cpp
void find_tray();
void on_manager(const xcb_client_message_event_t &ev);
void on_host_gone();
void on_compositor_gone();
void make_icon_window(slot &sl);
void fit_hints(slot &sl, std::uint16_t width, std::uint16_t height);
void remove_slot(xcb_window_t target);
void destroy_icon_windows();

// icons.cpp
void read_wanted_icons();
void draw_slot(slot &sl);
void paint_image(cairo_t *cr, cairo_surface_t *image, double x, double y, double size);

// titles.cpp
void read_wanted_names();

// hidden.cpp
extern const char *const stowin_path;
void start_list_if_due();
void run_stowin(const char *command, xcb_window_t target);
void child_fds(std::vector<pollfd> &fds);
void child_output(int fd);
void reap_children();
// Milliseconds until the next run's deadline, or -1 when none runs.
int until_a_deadline();
void kill_overdue();

// popup.cpp
void show_tooltip(const slot &sl, int root_x, int root_y);
void hide_tooltip();
void leave_tooltip();
void tooltip_changed(const slot &sl);
bool tooltip_event(const xcb_generic_event_t *ev);
void open_menu(int root_x, int root_y, xcb_timestamp_t time);
void close_menu();
void menu_changed();
bool menu_event(const xcb_generic_event_t *ev);
bool menu_open();

// text.cpp
struct mapping_free {
    std::size_t size;
    void operator()(void *p) const { munmap(p, size); }
};
using mapping = std::unique_ptr<void, mapping_free>;

struct text_image {
    int width = 0, height = 0; // laid out whole
    surface pixels;            // black on clear, drawn within the width asked
};

// Surfaces on a mapping that outlives them.
struct text_images {
    mapping memory{nullptr, mapping_free{0}};
    std::vector<text_image> images;
};

text_images render_texts(const std::vector<std::string> &texts, int width);
void paint_text(cairo_t *cr, const text_image &t, double x, double y);

// pick.cpp
void start_pick(xcb_timestamp_t time);
bool pick_event(const xcb_generic_event_t *ev);
xcb_keysym_t keysym_of(xcb_keycode_t code);

} // namespace tray
