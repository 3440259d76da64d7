// SPDX-License-Identifier: MIT
// What the tray tests share: real tray hosts started beside a window
// manager, the built stowin-tray run as a process, its icons found and
// read back from the server, and clicks and keys sent through XTEST.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "harness.h"
#include "managers.h"
#include "x_client.h"

namespace tray {

using harness::desktop;
using harness::xclient;

// ---- Tray hosts ------------------------------------------------------------------

struct host_row {
    std::string name;
    std::string program; // on PATH
    // Puts each icon docked before those docked earlier (trayer does).
    bool newest_first = false;
    // A tray built into a window manager: the host is started as that
    // manager, in place of openbox, and ends with the desktop.
    std::optional<harness::manager_row> manager = std::nullopt;
    // Where the host can be set so: its panel in this colour (0xRRGGBB).
    std::optional<std::uint32_t> panel = std::nullopt;
    // Where the host can be set so: icons of this side, in pixels.
    std::optional<int> icon_size = std::nullopt;
    // Where the host can be set so: its panel along this edge of the screen.
    std::string edge = "top";
    // A compositing manager (xcompmgr) started before the host.
    bool composited = false;
};

const std::vector<host_row> &hosts();
const host_row &host(const std::string &name);
bool host_installed(const host_row &row);

// Started in the desktop's session, with a configuration of its own written
// into the scratch home; -1 when it could not be started. The order that
// icons() reads is that of the host started last.
pid_t start_host(desktop &d, const host_row &row);
// The window owning _NET_SYSTEM_TRAY_S0; 0 when none does.
xcb_window_t tray_owner(xclient &x);
// A tray that has announced itself owns the selection and is viewable.
bool wait_tray(xclient &x);
// The depth of the icons docked in the tray now: 32 where it offers a 32-bit
// visual in _NET_SYSTEM_TRAY_VISUAL and a compositing manager runs, the
// root's where it offers none or another, or nothing composites.
int icon_depth_wanted(xclient &x);
int depth_of(xclient &x, xcb_window_t w);

// ---- The program -----------------------------------------------------------------

extern const char *const tray_bin;

// stowin-tray running, its standard error read as it comes.
struct program {
    harness::child c;
    std::string err;
    int status = -1; // once ended
    bool reaped = false;
};

std::unique_ptr<program> start_tray(const std::string &display,
                                    const std::vector<std::string> &args = {});
// What it has written to standard error up to now.
const std::string &errors(program &p);
// It has ended; reaps it and reads the rest of its output.
bool ended(program &p);
// Waits (bounded) for it to end, and gives its status, or -1.
int wait_end(program &p, double seconds = 15);
void signal(program &p, int sig);
// SIGKILL and reaped, if still running.
void kill_now(program &p);
// How often `line` (with its newline) appears in the output so far.
int count_lines(program &p, const std::string &line);

// strace attached to a running process (and, following, the processes it
// starts), started once the kernel has it traced; detach() stops it and
// gives its output.
harness::child attach_strace(pid_t pid, const std::vector<std::string> &strace_args,
                             bool follow = true);
harness::result detach(const harness::child &strace);
// The processes now running the stowin under test (children of the tray,
// or orphans of a tray killed).
std::vector<pid_t> stowin_runs();
// No run of stowin is under way, nor holds or waits for the server's lock.
bool stowin_idle(xclient &x);

// ---- Icons -----------------------------------------------------------------------

struct icon {
    xcb_window_t window = 0;
    long target = -1; // the hidden window's id; 0 for the launcher
    int x = 0, y = 0; // on the root
    int width = 0, height = 0;
};

// Every icon window of stowin-tray on the server, docked in a tray and on
// screen, in the order they docked: left to right (top to bottom), or the
// other way for a host that puts the newest first.
std::vector<icon> icons(xclient &x);
// Every window carrying _STOWIN_TRAY_ICON, docked or not.
std::vector<xcb_window_t> icon_windows(xclient &x);
// The hidden windows the icons stand for, in the tray's order, launcher left out.
std::vector<long> icon_targets(xclient &x);
std::optional<icon> icon_of(xclient &x, long target);
bool has_launcher(xclient &x);

// The windows `stowin list` names that exist, carry the mark and are not
// mapped: what the icons must show, in the order hidden.
std::vector<long> hidden_now(const desktop &d);
// The icons show exactly `targets`, in that order, launcher first.
bool icons_are(xclient &x, const std::vector<long> &targets);
// Waits until they do; false (with the last reading in the failure) if never.
::testing::AssertionResult eventually_icons(xclient &x, const std::vector<long> &targets,
                                            double seconds = 30);
std::string ids_text(const std::vector<long> &ids);

// ---- Windows with icons ----------------------------------------------------------

// ARGB pixels, one image of _NET_WM_ICON: the width, the height, the pixels.
std::vector<std::uint32_t> quadrants(int size, const std::uint32_t colours[4]);
std::vector<std::uint32_t> solid(int size, std::uint32_t colour);
void set_net_icon(xclient &x, xcb_window_t w, const std::vector<std::uint32_t> &cardinals);
// WM_HINTS with an icon pixmap of one colour and a mask that shows it all.
void set_hints_icon(xclient &x, xcb_window_t w, std::uint32_t rgb, int size);
// `count` placed windows named "large N", each with a 256x256 icon of a
// colour of its own; their ids.
std::vector<long> large_icon_windows(desktop &d, int count);

// A managed top-level window of the test's own connection, with its name.
xcb_window_t client(desktop &d, const std::string &name, std::int16_t x = 200,
                    std::int16_t y = 150);
// Hidden by the stowin under test; the test fails when it did not say so.
void hide(desktop &d, xcb_window_t w);

// ---- Pixels ----------------------------------------------------------------------

// 0xRRGGBB of the screen's pixels in the rectangle, row by row.
std::vector<std::uint32_t> screen_pixels(xclient &x, int left, int top, int width, int height);
bool near_colour(std::uint32_t rgb, std::uint32_t want, int tolerance = 48);
// The colours of the icon at the centres of its four quadrants (of the
// largest square centred in it), top-left, top-right, bottom-left, bottom-right.
std::vector<std::uint32_t> quadrant_colours(xclient &x, const icon &i);
// How many distinct colours the icon's pixels hold.
std::size_t colour_count(xclient &x, const icon &i);
std::string colour_text(std::uint32_t rgb);

// ---- Input -----------------------------------------------------------------------

// The pointer moved there and the button clicked, through XTEST.
bool click_at(desktop &d, int x, int y, int button = 1);
bool click_icon(desktop &d, const icon &i, int button = 1);
bool move_to(desktop &d, int x, int y);
// The pointer somewhere no icon, menu or client of the tests is.
bool move_away(desktop &d);
bool keys(desktop &d, const std::vector<std::string> &names);
// The launcher's pick holds its grabs: the launcher carries _STOWIN_TRAY_PICKING.
bool picking(xclient &x);

// ---- Menu and tooltip ------------------------------------------------------------

struct popup {
    xcb_window_t window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The viewable override-redirect window whose WM_CLASS instance is `instance`.
std::optional<popup> find_popup(xclient &x, const std::string &instance);
std::optional<popup> menu(xclient &x);
// The menu's rows, once it has written them (its grabs held).
std::optional<std::vector<long>> menu_rows(xclient &x);
// The tooltip's text, while one is shown.
std::optional<std::string> tooltip(xclient &x);

// ---- The desktop of a test -------------------------------------------------------

// An Xvfb with openbox and a tray host; stowin-tray started by the test.
class tray_desktop {
public:
    std::unique_ptr<desktop> d;
    pid_t host_pid = -1;
    pid_t compositor_pid = -1;
    std::unique_ptr<program> tray;

    explicit tray_desktop(const std::string &manager = "openbox");
    // The manager the host needs: openbox, or the host itself.
    explicit tray_desktop(const host_row &row);
    ~tray_desktop();

    xclient &x() { return d->x; }
    const std::string &display() const { return d->server.display; }

    // The host started and its tray announced; false when it never came.
    bool start_host(const host_row &row);
    void kill_host();
    bool start_tray(const std::vector<std::string> &args = {});
    // For a failure: whether the host and stowin-tray still run, who holds
    // the tray, where each icon window is, and the logs.
    std::string state();
};

// A test on its own tray desktop with the named host: skipped where that
// host is not installed.
class TrayTest : public ::testing::Test {
public:
    std::unique_ptr<tray_desktop> t;
    void open(const std::string &host_name, bool with_tray = true);
    void open(const host_row &row, bool with_tray = true);
    void TearDown() override;
};

} // namespace tray
