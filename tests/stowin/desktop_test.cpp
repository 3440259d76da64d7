// SPDX-License-Identifier: MIT
// Runs the built stowin on real desktops: a private Xvfb per window manager,
// the manager itself and real X clients, checked with xdotool, xprop and
// wmctrl and through the protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "eventually.h"
#include "harness.h"
#include "main_display.h"
#include "managers.h"
#include "messages.h"
#include "x_client.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

struct client_kind {
    const char *prefix;
    std::vector<std::string> argv; // the title goes last
};

// Given positions, so that no manager (twm above all) places them by hand.
const std::vector<client_kind> &client_kinds() {
    static const std::vector<client_kind> kinds = {
        {"term", {"xterm", "-geometry", "40x10+10+10", "-T"}},
        {"clock", {"xclock", "-geometry", "120x120+320+10", "-title"}},
        {"eyes", {"xeyes", "-geometry", "120x90+10+240", "-title"}},
        {"logo", {"xlogo", "-geometry", "100x100+320+240", "-title"}},
    };
    return kinds;
}

struct opened {
    std::string title;
    xcb_window_t id = 0;
};

// The four clients, each with a title of its own, once managed.
std::vector<opened> open_clients(desktop &d) {
    std::vector<opened> out;
    for (const auto &kind : client_kinds()) {
        std::string title = std::string(kind.prefix) + "-" + d.row.name;
        auto argv = kind.argv;
        argv.push_back(title);
        d.open(argv);
        out.push_back({title, 0});
    }
    for (auto &c : out) {
        c.id = d.wait_managed(c.title);
        EXPECT_NE(c.id, 0U) << c.title << " was never managed under " << d.row.name;
    }
    EXPECT_TRUE(d.settle()) << d.row.name << " stopped answering";
    return out;
}

void clear_history() { fs::remove(history_path); }

std::string ids_text(const std::vector<xcb_window_t> &ids) {
    std::string text;
    for (xcb_window_t w : ids)
        text += (text.empty() ? "" : " ") + hex(w);
    return "[" + text + "]";
}

// The clients in the server's stacking order, bottom first: the order of
// their top-level windows among the root's children. Not the manager's
// _NET_CLIENT_LIST_STACKING: fluxbox's can stay out of step with the server.
std::vector<xcb_window_t> read_stacking(desktop &d, const std::vector<opened> &clients) {
    std::vector<std::pair<xcb_window_t, xcb_window_t>> tops; // top-level, client
    for (const auto &c : clients)
        tops.emplace_back(d.x.top_level(c.id), c.id);
    std::vector<xcb_window_t> order;
    for (xcb_window_t top : d.x.children(d.x.root))
        for (const auto &[t, client] : tops)
            if (t == top)
                order.push_back(client);
    return order;
}

// The clients' stacking once it holds still: a manager may restack after
// it has managed the last one. Each reading follows a round trip through
// the manager, and two in a row must be equal, with every client in place.
std::vector<xcb_window_t> steady_stacking(desktop &d, const std::vector<opened> &clients) {
    std::optional<std::vector<xcb_window_t>> last;
    std::vector<xcb_window_t> now;
    bool steady = eventually([&] {
        if (!d.settle())
            return false;
        now = read_stacking(d, clients);
        bool same = last == now;
        last = now;
        return same && now.size() == clients.size();
    }, 20);
    EXPECT_TRUE(steady) << "the stacking never held still; last read " << ids_text(now);
    return now;
}

// Where the manager keeps a client list, leaving it is the sign that it let
// go of a client; some leave WM_STATE behind as it was.
bool managed_by(xclient &x, xcb_window_t w) {
    if (auto list = x.values(x.root, "_NET_CLIENT_LIST"))
        return std::find(list->begin(), list->end(), static_cast<long>(w)) != list->end();
    auto state = x.wm_state(w);
    return state && *state != withdrawn_state;
}

// The atom names in a window's _NET_WM_STATE, as xprop prints them.
std::vector<std::string> net_wm_state(const desktop &d, xcb_window_t w) {
    result r = d.tool({"xprop", "-id", std::to_string(w), "_NET_WM_STATE"});
    std::vector<std::string> atoms;
    auto eq = r.out.find(" = ");
    if (eq == std::string::npos)
        return atoms;
    std::istringstream in(r.out.substr(eq + 3));
    for (std::string atom; std::getline(in, atom, ',');) {
        atom.erase(0, atom.find_first_not_of(" \n"));
        atom.erase(atom.find_last_not_of(" \n") + 1);
        atoms.push_back(atom);
    }
    return atoms;
}

bool holds(const std::vector<std::string> &state, const std::vector<std::string> &atoms) {
    return std::all_of(atoms.begin(), atoms.end(), [&](const std::string &a) {
        return std::find(state.begin(), state.end(), a) != state.end();
    });
}

// ---- The desktops, started together -------------------------------------

// Every row of the table but jwm, which joined the suite for its desktops
// out of view.
const std::vector<std::string> whole_desktop_managers = {
    "none",     "dwm", "openbox", "twm",      "fluxbox", "icewm",        "xfwm4",   "mutter",
    "kwin_x11", "i3",  "awesome", "matchbox", "ctwm",    "herbstluftwm", "spectrwm"};

// The rows' servers and managers start at once when the first row runs;
// each row then finds its own ready (or nearly so) and ends it.
class Desktops : public ManagerRow<std::string> {
public:
    static std::map<std::string, std::unique_ptr<desktop>> &started() {
        static std::map<std::string, std::unique_ptr<desktop>> all;
        return all;
    }

    static void SetUpTestSuite() {
        for (const auto &row : managers())
            if (installed(row))
                started()[row.name] = std::make_unique<desktop>(row);
    }
    static void TearDownTestSuite() { started().clear(); }

    std::unique_ptr<desktop> d;

    void SetUp() override {
        ManagerRow::SetUp();
        if (IsSkipped())
            return;
        clear_history();
        d = std::move(started()[GetParam()]);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->wait_manager()) << GetParam() << " never took the root";
    }
    void TearDown() override {
        d.reset();
        clear_history();
    }
};

// ---- The whole desktop's steps, in the order the test takes them ---------

// Each client once, under its own id and name, in stacking order.
void lists_each_client_once(desktop &d, const std::vector<opened> &clients) {
    xclient &x = d.x;
    std::vector<xcb_window_t> order = steady_stacking(d, clients);
    result r = d.stowin({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<listed> lines = parse_listing(r.out);
    std::vector<xcb_window_t> seen;
    for (const auto &c : clients) {
        SCOPED_TRACE(c.title);
        auto count = std::count_if(lines.begin(), lines.end(),
                                   [&](const listed &l) { return l.id == c.id; });
        EXPECT_EQ(count, 1) << r.out;
        for (const auto &l : lines) {
            if (l.id == c.id) {
                EXPECT_EQ(l.name, c.title);
            }
        }
    }
    for (const auto &l : lines)
        for (const auto &c : clients)
            if (l.id == c.id)
                seen.push_back(l.id);
    EXPECT_EQ(seen, order) << r.out << "stacked now " << ids_text(read_stacking(d, clients));
    // And nothing else: none of the manager's own windows (its check
    // window, guard and input windows, panels drawn by itself).
    EXPECT_EQ(lines.size(), clients.size()) << r.out;
    if (d.row.sets_check) {
        auto check = x.values(x.root, "_NET_SUPPORTING_WM_CHECK");
        ASSERT_TRUE(check && !check->empty());
        EXPECT_EQ(r.out.find(hex(static_cast<xcb_window_t>(check->front())) + " "),
                  std::string::npos)
            << r.out;
    }
}

// Hidden and shown, it comes back managed.
void hides_and_shows_one(desktop &d, const opened &logo) {
    result r = d.stowin({"hide", hex(logo.id)});
    EXPECT_EQ(r.out, message(logo.id, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.gone(logo.id));
    EXPECT_EQ(read_file(history_path), bare_hex(logo.id) + "\n");
    r = d.stowin({"show", hex(logo.id)});
    EXPECT_EQ(r.out, message(logo.id, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.managed(logo.id));
    EXPECT_TRUE(d.xdotool_finds_visible(logo.title, logo.id));
    EXPECT_EQ(read_file(history_path), "");
}

void hides_two_restores_both(desktop &d, const opened &eyes, const opened &clock) {
    EXPECT_EQ(d.stowin({"hide", hex(eyes.id)}).out, message(eyes.id, added));
    EXPECT_EQ(d.stowin({"hide", hex(clock.id)}).out, message(clock.id, added));
    EXPECT_TRUE(d.gone(eyes.id));
    EXPECT_TRUE(d.gone(clock.id));
    result r = d.stowin({"restore"});
    EXPECT_EQ(r.out, message(eyes.id, removed) + message(clock.id, removed) + restored);
    EXPECT_EQ(r.status, 0);
    for (const opened *c : {&eyes, &clock}) {
        EXPECT_TRUE(d.managed(c->id)) << c->title;
        EXPECT_TRUE(d.xdotool_finds_visible(c->title, c->id)) << c->title;
    }
}

// The root window is neither hidden nor shown.
void refuses_the_root(desktop &d, const std::vector<opened> &clients) {
    xclient &x = d.x;
    xcb_window_t root = x.root;
    for (const char *command : {"hide", "show"}) {
        result r = d.stowin({command, hex(root)});
        EXPECT_EQ(r.err, root_window(root)) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.status, 1) << command;
    }
    EXPECT_EQ(read_file(history_path), "");
    for (const auto &c : clients)
        EXPECT_TRUE(x.viewable(c.id)) << c.title;
}

// A window inside a client (the terminal's text area) stands for the
// client, under its own id.
void a_window_inside_stands_for_its_client(desktop &d, const opened &term) {
    std::vector<xcb_window_t> inside = d.x.children(term.id);
    ASSERT_FALSE(inside.empty());
    result r = d.stowin({"hide", hex(inside[0])});
    EXPECT_EQ(r.out, message(term.id, added)) << r.err;
    EXPECT_TRUE(d.gone(term.id));
    EXPECT_EQ(read_file(history_path), bare_hex(term.id) + "\n");
    EXPECT_EQ(d.stowin({}).out.find(hex(term.id) + " "), std::string::npos);
    r = d.stowin({"show", hex(inside[0])});
    EXPECT_EQ(r.out, message(term.id, removed)) << r.err;
    EXPECT_TRUE(d.managed(term.id));
    EXPECT_TRUE(d.xdotool_finds_visible(term.title, term.id));
    EXPECT_EQ(read_file(history_path), "");
}

// Minimized, then hidden, then shown: it comes back on screen, not
// minimized again, though some managers keep a minimized client mapped
// (Iconic) and some leave _NET_WM_STATE_HIDDEN on one they let go of.
// (kwin will not minimize xeyes or xclock; xlogo it will.)
void a_minimized_one_comes_back_on_screen(desktop &d, const opened &logo, std::size_t listed) {
    xclient &x = d.x;
    ASSERT_EQ(d.xdotool({"windowminimize", "--sync", std::to_string(logo.id)}).status, 0);
    ASSERT_TRUE(eventually([&] { return x.wm_state(logo.id) == iconic_state; }));
    ASSERT_TRUE(d.settle());
    result r = d.stowin({});
    EXPECT_EQ(r.out.find(hex(logo.id) + " "), std::string::npos) << "minimized: " << r.out;
    r = d.stowin({"hide", hex(logo.id)});
    EXPECT_EQ(r.out, message(logo.id, added)) << r.err;
    EXPECT_TRUE(eventually([&] { return !managed_by(x, logo.id); })) << "still managed";
    EXPECT_TRUE(d.settle());
    r = d.stowin({"show", hex(logo.id)});
    EXPECT_EQ(r.out, message(logo.id, removed)) << r.err;
    EXPECT_TRUE(d.managed(logo.id));
    EXPECT_TRUE(d.xdotool_finds_visible(logo.title, logo.id));
    EXPECT_EQ(x.wm_state(logo.id), normal_state);
    std::vector<std::string> state = net_wm_state(d, logo.id);
    EXPECT_FALSE(holds(state, {"_NET_WM_STATE_HIDDEN"})) << ::testing::PrintToString(state);
    EXPECT_EQ(parse_listing(d.stowin({}).out).size(), listed);
}

// A frame's id stands for the client inside it.
void a_frame_stands_for_its_client(desktop &d, const opened &term) {
    xcb_window_t frame = d.x.top_level(term.id);
    EXPECT_EQ(frame != term.id, d.row.frames) << "frame " << hex(frame);
    if (!d.row.frames)
        return;
    result r = d.stowin({"hide", hex(frame)});
    EXPECT_EQ(r.out, message(term.id, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(history_path), bare_hex(term.id) + "\n");
    EXPECT_TRUE(d.gone(term.id));
    r = d.stowin({"restore"});
    EXPECT_EQ(r.out, message(term.id, removed) + restored);
    EXPECT_TRUE(d.managed(term.id));
    EXPECT_TRUE(d.xdotool_finds_visible(term.title, term.id));
}

// Minimized, the client is unmapped by its manager, and often its frame
// too: the frame still stands for the client, and hiding withdraws the
// client, so that the manager lets go of it rather than keep it iconic.
void a_minimized_frame_stands_for_its_client(desktop &d, const opened &term) {
    xclient &x = d.x;
    ASSERT_EQ(d.xdotool({"windowminimize", "--sync", std::to_string(term.id)}).status, 0);
    ASSERT_TRUE(eventually([&] { return x.wm_state(term.id) == iconic_state; }));
    ASSERT_TRUE(d.settle());
    // Managed afresh after the restore, the client has a new frame.
    xcb_window_t frame = x.top_level(term.id);
    result r = d.stowin({"hide", hex(frame)});
    EXPECT_EQ(r.out, message(term.id, added)) << r.err;
    EXPECT_EQ(read_file(history_path), bare_hex(term.id) + "\n");
    EXPECT_TRUE(eventually([&] { return !managed_by(x, term.id); })) << "still managed";
    EXPECT_TRUE(d.settle());
    r = d.stowin({"restore"});
    EXPECT_EQ(r.out, message(term.id, removed) + restored);
    EXPECT_TRUE(d.managed(term.id));
}

TEST_P(Desktops, ListsHidesShowsAndRestoresManagedClients) {
    std::vector<opened> clients = open_clients(*d);
    for (const auto &c : clients)
        ASSERT_NE(c.id, 0U);
    const opened &term = clients[0];
    const opened &logo = clients[3];
    ASSERT_NO_FATAL_FAILURE(lists_each_client_once(*d, clients));
    ASSERT_NO_FATAL_FAILURE(hides_and_shows_one(*d, logo));
    ASSERT_NO_FATAL_FAILURE(hides_two_restores_both(*d, clients[2], clients[1]));
    ASSERT_NO_FATAL_FAILURE(refuses_the_root(*d, clients));
    ASSERT_NO_FATAL_FAILURE(a_window_inside_stands_for_its_client(*d, term));
    if (d->row.minimizes) {
        ASSERT_NO_FATAL_FAILURE(a_minimized_one_comes_back_on_screen(*d, logo, clients.size()));
    }
    ASSERT_NO_FATAL_FAILURE(a_frame_stands_for_its_client(*d, term));
    if (d->row.frames && d->row.minimizes) {
        ASSERT_NO_FATAL_FAILURE(a_minimized_frame_stands_for_its_client(*d, term));
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, Desktops, ::testing::ValuesIn(whole_desktop_managers),
                         [](const auto &info) { return info.param; });

// ---- Names, the focus and the last hidden, on the plain server ------------

class Plain : public MainDisplay {
public:
    void TearDown() override {
        x->focus(XCB_INPUT_FOCUS_POINTER_ROOT);
        MainDisplay::TearDown();
    }

    result stowin(const std::vector<std::string> &args) {
        return harness::stowin(args, testx::xvfb_display());
    }

    xcb_window_t window(const std::string &name, xcb_window_t parent = 0) {
        xcb_window_t w = x->create({.net_name = name, .parent = parent, .width = 40, .height = 40});
        if (parent == 0)
            windows.push_back(w);
        return w;
    }
};

TEST_F(Plain, ControlBytesInNamesShowAsQuestionMarks) {
    struct named {
        std::string raw;
        std::string shown;
    };
    const std::vector<named> cases = {
        {"evil\n0x20000a \tforged", "evil?0x20000a \tforged"},
        {"\x1b[2Jclear", "?[2Jclear"},
        {"carriage\rreturn", "carriage?return"},
        {"del\x7f", "del?"},
        {"\x01\x1f\t caf\xc3\xa9 \x80\xff", "?\?\t caf\xc3\xa9 ?\xff"},
        // C1 controls, which a terminal in 8-bit mode obeys: encoded in
        // UTF-8, or as single bytes that are no part of a UTF-8 character.
        {"\xc2\x9b" "2Jcsi \x9b" "2J", "?2Jcsi ?2J"},
        {"osc\xc2\x9d" "0;retitled\xc2\x9c", "osc?0;retitled?"},
        {"cut \xe2\x82", "cut \xe2?"},
        {"overlong \xc0\x80", "overlong \xc0?"},
        {"surrogate \xed\xa0\x80", "surrogate \xed\xa0?"},
        // Letters pass whole, in UTF-8 (whose later bytes may lie in
        // 0x80..0x9f) and in Latin-1.
        {"\xe2\x82\xacuro \xc3\xa9", "\xe2\x82\xacuro \xc3\xa9"},
        {"smile \xf0\x9f\x98\x80", "smile \xf0\x9f\x98\x80"},
        {"caf\xe9 na\xefve \xa0", "caf\xe9 na\xefve \xa0"},
    };
    std::vector<xcb_window_t> ids;
    std::string expected;
    for (const auto &c : cases) {
        ids.push_back(window(c.raw));
        expected += window_line(ids.back(), c.shown);
    }
    result r = stowin({});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);

    // Hidden, the forged one lists as one line in the history too.
    EXPECT_EQ(stowin({"hide", hex(ids[0])}).out, message(ids[0], added));
    r = stowin({"list"});
    EXPECT_EQ(r.out, window_line(ids[0], cases[0].shown));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stowin({}).out, expected.substr(window_line(ids[0], cases[0].shown).size()));
}

TEST_F(Plain, HideActiveFollowsTheInputFocusUpToTheTopLevel) {
    xcb_window_t a = window("a");
    xcb_window_t b = window("b");
    xcb_window_t inner = window("inner", b);
    run_options o = on(testx::xvfb_display());

    ASSERT_EQ(harness::run({"xdotool", "windowfocus", "--sync", std::to_string(a)}, o).status, 0);
    result r = stowin({"hide", "active"});
    EXPECT_EQ(r.out, message(a, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(x->map_state(a), XCB_MAP_STATE_UNMAPPED);

    ASSERT_EQ(harness::run({"xdotool", "windowfocus", "--sync", std::to_string(inner)}, o).status,
              0);
    r = stowin({"hide", "active"});
    EXPECT_EQ(r.out, message(b, added));
    EXPECT_EQ(x->map_state(b), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");
}

TEST_F(Plain, HideActiveWithNoFocusedClientFails) {
    xcb_window_t a = window("a");
    for (xcb_window_t focus :
         {xcb_window_t{XCB_INPUT_FOCUS_POINTER_ROOT}, xcb_window_t{XCB_NONE}, x->root}) {
        SCOPED_TRACE("focus " + hex(focus));
        x->focus(focus);
        x->sync();
        result r = stowin({"hide", "active"});
        EXPECT_EQ(r.err, "[stowin] No active window\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(x->viewable(a));
    EXPECT_FALSE(fs::exists(history_path));
}

TEST_F(Plain, ShowLastShowsTheMostRecentlyHidden) {
    xcb_window_t a = window("a");
    xcb_window_t b = window("b");
    stowin({"hide", hex(a)});
    stowin({"hide", hex(b)});

    result r = stowin({"show", "last"});
    EXPECT_EQ(r.out, message(b, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(x->viewable(b));
    EXPECT_EQ(x->map_state(a), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n");
    EXPECT_EQ(stowin({"show", "last"}).out, message(a, removed));
    EXPECT_TRUE(x->viewable(a));

    // A last id without the mark is a window this tool did not hide here:
    // its record is left for its own display, and nothing is mapped.
    xcb_window_t other = window("other");
    x->unmap(other);
    write_file(history_path, bare_hex(other) + "\n");
    r = stowin({"show", "last"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[stowin] No hidden windows\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(x->map_state(other), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(other) + "\n");
    clear_history();

    // Empty, then no file at all.
    for (int i = 0; i < 2; ++i) {
        r = stowin({"show", "last"});
        EXPECT_EQ(r.out, "[stowin] No hidden windows\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        clear_history();
    }
}

// ---- The focus under managers ---------------------------------------------

// The client the manager names in _NET_ACTIVE_WINDOW; 0 for none.
xcb_window_t active_window(desktop &d) {
    auto active = d.x.values(d.x.root, "_NET_ACTIVE_WINDOW");
    return active && !active->empty() ? static_cast<xcb_window_t>(active->front()) : 0;
}

// Openbox names the focused client in _NET_ACTIVE_WINDOW; twm keeps none, so
// there the input focus, inside the client's frame, leads to the client.
TEST(DesktopFocus, HideActiveHidesTheFocusedClient) {
    for (const char *name : {"openbox", "twm"}) {
        if (!installed(manager(name)))
            GTEST_SKIP() << name << " is not installed";
    }
    for (const char *name : {"openbox", "twm"}) {
        SCOPED_TRACE(name);
        clear_history();
        desktop d(manager(name));
        ASSERT_TRUE(d.wait_manager());
        std::vector<opened> clients = open_clients(d);
        const opened &term = clients[0];
        const opened &logo = clients[3];
        ASSERT_NE(term.id, 0U);
        ASSERT_NE(logo.id, 0U);

        // Settled, so that no pointer crossing the manager has yet to handle
        // moves the focus on after it was set.
        ASSERT_EQ(d.xdotool({"windowfocus", "--sync", std::to_string(logo.id)}).status, 0);
        ASSERT_TRUE(d.settle());
        if (d.row.sets_check) {
            EXPECT_TRUE(eventually([&] { return active_window(d) == logo.id; }));
        }
        result r = d.stowin({"hide", "active"});
        EXPECT_EQ(r.out, message(logo.id, added));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(d.gone(logo.id));

        // The terminal's inner window holds the focus.
        std::vector<xcb_window_t> inner = d.x.children(term.id);
        ASSERT_FALSE(inner.empty());
        ASSERT_EQ(d.xdotool({"windowfocus", "--sync", std::to_string(inner[0])}).status, 0);
        ASSERT_TRUE(d.settle());
        if (d.row.sets_check) {
            EXPECT_TRUE(eventually([&] { return active_window(d) == term.id; }));
        }
        r = d.stowin({"hide", "active"});
        EXPECT_EQ(r.out, message(term.id, added));
        EXPECT_TRUE(d.gone(term.id));
        EXPECT_EQ(read_file(history_path), bare_hex(logo.id) + "\n" + bare_hex(term.id) + "\n");
        clear_history();
    }
}

// ---- State that survives hide and show ------------------------------------

struct kept_state {
    std::string manager;
    std::string wmctrl;              // the wmctrl -b argument
    std::vector<std::string> atoms;  // what _NET_WM_STATE then holds
};

void PrintTo(const kept_state &s, std::ostream *os) { *os << s.manager << " " << s.wmctrl; }
const std::string &manager_of(const kept_state &s) { return s.manager; }

class KeptState : public OwnDesktop<kept_state> {};

TEST_P(KeptState, ComesBackAfterHideAndShow) {
    const kept_state &s = GetParam();
    desktop &d = *own;
    xcb_window_t w = logo("kept-" + s.manager);
    ASSERT_NE(w, 0U);

    ASSERT_EQ(d.tool({"wmctrl", "-i", "-r", hex(w), "-b", s.wmctrl}).status, 0);
    ASSERT_TRUE(eventually([&] { return holds(net_wm_state(d, w), s.atoms); }))
        << "the manager never set " << s.wmctrl;
    ASSERT_TRUE(d.settle()); // done with the change, not only with its property

    EXPECT_EQ(d.stowin({"hide", hex(w)}).out, message(w, added));
    EXPECT_TRUE(d.gone(w));
    result r = d.stowin({"show", hex(w)});
    EXPECT_EQ(r.out, message(w, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.managed(w));
    std::vector<std::string> state;
    EXPECT_TRUE(eventually([&] {
        state = net_wm_state(d, w);
        return holds(state, s.atoms);
    }, 5)) << "_NET_WM_STATE is now: " << ::testing::PrintToString(state);
    // Read again once the manager is done with the window: what it still
    // had to change would be in by then.
    EXPECT_TRUE(d.settle());
    state = net_wm_state(d, w);
    EXPECT_TRUE(holds(state, s.atoms)) << ::testing::PrintToString(state);
    EXPECT_FALSE(holds(state, {"_NET_WM_STATE_HIDDEN"})) << ::testing::PrintToString(state);
    // Each state once: written back twice, some managers keep both.
    EXPECT_EQ(std::set<std::string>(state.begin(), state.end()).size(), state.size())
        << ::testing::PrintToString(state);
    clear_history();
}

// Not sticky under openbox: it keeps that in _NET_WM_DESKTOP, which a hide
// does not carry over, and never sets _NET_WM_STATE_STICKY. No row for i3:
// it doubles _NET_WM_STATE_FULLSCREEN on any window mapped with it, and
// leaves that window out of its _NET_CLIENT_LIST.
const std::vector<std::string> maximized = {"_NET_WM_STATE_MAXIMIZED_VERT",
                                            "_NET_WM_STATE_MAXIMIZED_HORZ"};

INSTANTIATE_TEST_SUITE_P(
    Managers, KeptState,
    ::testing::Values(kept_state{"openbox", "add,maximized_vert,maximized_horz", maximized},
                      kept_state{"openbox", "add,above", {"_NET_WM_STATE_ABOVE"}},
                      kept_state{"openbox", "add,fullscreen", {"_NET_WM_STATE_FULLSCREEN"}},
                      kept_state{"fluxbox", "add,maximized_vert,maximized_horz", maximized},
                      kept_state{"icewm", "add,maximized_vert,maximized_horz", maximized},
                      kept_state{"xfwm4", "add,maximized_vert,maximized_horz", maximized},
                      kept_state{"mutter", "add,maximized_vert,maximized_horz", maximized},
                      kept_state{"kwin_x11", "add,maximized_vert,maximized_horz", maximized},
                      kept_state{"awesome", "add,maximized_vert,maximized_horz", maximized}),
    [](const auto &info) {
        std::string name = info.param.manager + "_" + info.param.wmctrl.substr(4);
        std::replace(name.begin(), name.end(), ',', '_');
        return name;
    });

// ---- A desktop out of view ---------------------------------------------------

struct away_case {
    std::string manager;
    std::vector<std::string> move; // to another desktop; %w stands for the id
    std::vector<std::string> prepare = {}; // run first, when set
    // A window of the test's own that asks for no decorations, as a client
    // that draws its own does; jwm leaves such a window unframed.
    bool undecorated = false;
    // The manager may keep a client on its desktop out of view, whatever is
    // asked: show may say so rather than bring it.
    bool may_keep_it = false;
};

void PrintTo(const away_case &c, std::ostream *os) {
    *os << c.manager << (c.undecorated ? " undecorated" : "");
}
const std::string &manager_of(const away_case &c) { return c.manager; }

class OtherDesktop : public OwnDesktop<away_case> {};

std::optional<long> current_desktop(xclient &x) {
    auto v = x.values(x.root, "_NET_CURRENT_DESKTOP");
    return v && !v->empty() ? std::optional<long>(v->front()) : std::nullopt;
}

// The window sent to a desktop out of view, and the desktop in view.
struct away_window {
    xcb_window_t w = 0;
    std::string title;
    long in_view = 0;
};

// `args` with %w standing for `w`.
std::vector<std::string> with_id(std::vector<std::string> args, xcb_window_t w) {
    for (std::string &arg : args)
        if (auto at = arg.find("%w"); at != std::string::npos)
            arg.replace(at, 2, hex(w));
    return args;
}

// A window of the test's own that asks for no decorations, managed.
void open_undecorated(desktop &d, const away_case &c, away_window &a) {
    xclient &x = d.x;
    a.w = x.create({.net_name = a.title,
                    .wm_name = a.title,
                    .mapped = false,
                    .x = 50,
                    .y = 50,
                    .width = 100,
                    .height = 100,
                    .placed = true});
    // Motif hints: flags MWM_HINTS_DECORATIONS, and no decorations.
    std::string hints;
    for (std::uint32_t item : {2U, 0U, 0U, 0U, 0U})
        hints.append(reinterpret_cast<const char *>(&item), sizeof item);
    x.put(a.w, x.atom("_MOTIF_WM_HINTS"),
          {.present = true, .type = x.atom("_MOTIF_WM_HINTS"), .format = 32, .bytes = hints});
    x.map(a.w);
    x.sync();
    ASSERT_EQ(d.wait_managed(a.title), a.w);
    if (c.manager == "jwm") {
        EXPECT_EQ(x.top_level(a.w), a.w) << "framed after all";
    }
}

// Runs `move` and waits for the manager to have put the window on another
// desktop; `what` says which move failed.
void move_out_of_view(desktop &d, const std::vector<std::string> &move, const away_window &a,
                      const char *what) {
    xclient &x = d.x;
    result moved = d.tool(move);
    ASSERT_EQ(moved.status, 0) << moved.out << moved.err;
    // mutter keeps it mapped and has the compositor hide it.
    ASSERT_TRUE(eventually([&] {
        auto on = x.values(a.w, "_NET_WM_DESKTOP");
        return on && !on->empty() && on->front() != a.in_view;
    })) << what;
    ASSERT_TRUE(d.settle());
}

// Shown onto the desktop in view, and onto that one alone; or, where the
// manager keeps it away, said so, with its record and mark gone.
void expect_shown_in_view(desktop &d, const away_case &c, const away_window &a, const result &r,
                          const std::string &out) {
    xclient &x = d.x;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find(message(a.w, try_again)), std::string::npos) << r.err;
    EXPECT_EQ(read_file(history_path), "");
    if (c.may_keep_it && r.out == message(a.w, kept_away)) {
        EXPECT_FALSE(x.marked(a.w));
        return;
    }
    EXPECT_EQ(r.out, out) << r.err;
    EXPECT_TRUE(d.managed(a.w));
    EXPECT_TRUE(d.xdotool_finds_visible(a.title, a.w));
    EXPECT_EQ(current_desktop(x), std::optional<long>(a.in_view));
    auto on = x.values(a.w, "_NET_WM_DESKTOP");
    EXPECT_TRUE(!on || on->empty() || on->front() == a.in_view || on->front() == 0xffffffffL)
        << ::testing::PrintToString(on);
    // ctwm keeps a client on every workspace its WM_OCCUPATION names.
    if (c.manager == "ctwm") {
        std::string occupation = x.text(a.w, "WM_OCCUPATION").value_or("");
        while (!occupation.empty() && occupation.back() == '\0')
            occupation.pop_back();
        EXPECT_EQ(occupation, "one") << "on workspaces other than the one in view too";
    }
}

// A client sent to a desktop out of view is hidden there, so that its
// manager lets go of it, and shown onto the desktop in view, whatever the
// manager does with the clients of desktops out of view.
TEST_P(OtherDesktop, HidesAndShowsAClientOnADesktopOutOfView) {
    const away_case &c = GetParam();
    desktop &d = *own;
    xclient &x = d.x;
    if (!c.prepare.empty()) {
        ASSERT_EQ(d.tool(c.prepare).status, 0);
        ASSERT_TRUE(eventually([&] {
            auto n = x.values(x.root, "_NET_NUMBER_OF_DESKTOPS");
            return n && !n->empty() && n->front() >= 2;
        })) << "no second desktop";
    }
    away_window a;
    a.title = "away-" + c.manager;
    if (c.undecorated) {
        ASSERT_NO_FATAL_FAILURE(open_undecorated(d, c, a));
    } else {
        a.w = logo(a.title);
    }
    const xcb_window_t w = a.w;
    ASSERT_NE(w, 0U);
    std::optional<long> in_view = current_desktop(x);
    ASSERT_TRUE(in_view);
    a.in_view = *in_view;
    const std::vector<std::string> move = with_id(c.move, w);
    ASSERT_NO_FATAL_FAILURE(move_out_of_view(d, move, a, "never moved"));

    // Hidden means let go of: back on the root, unmapped.
    result r = d.stowin({"hide", hex(w)});
    EXPECT_EQ(r.out, message(w, added)) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(x.top_level(w), w);
    EXPECT_EQ(x.map_state(w), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");
    EXPECT_TRUE(x.marked(w));
    ASSERT_TRUE(d.settle());
    expect_shown_in_view(d, c, a, d.stowin({"show", hex(w)}), message(w, removed));

    // Held there by its manager, unmapped behind its back as an older
    // release of this tool left it, marked and recorded: restore brings it
    // onto the desktop in view too.
    ASSERT_NO_FATAL_FAILURE(move_out_of_view(d, move, a, "never moved again"));
    x.unmap(w);
    x.mark(w);
    x.sync();
    ASSERT_TRUE(d.settle());
    write_file(history_path, bare_hex(w) + "\n");
    // Where the manager may keep it, show says which way it went.
    if (c.may_keep_it)
        expect_shown_in_view(d, c, a, d.stowin({"show", hex(w)}), message(w, removed));
    else
        expect_shown_in_view(d, c, a, d.stowin({"restore"}), message(w, removed) + restored);
    clear_history();
}

const std::vector<std::string> wmctrl_move = {"wmctrl", "-i", "-r", "%w", "-t", "1"};

// Each manager of the suite that keeps desktops; dwm's tags, twm and
// matchbox (one desktop) have none.
INSTANTIATE_TEST_SUITE_P(
    Managers, OtherDesktop,
    ::testing::Values(away_case{"openbox", wmctrl_move}, away_case{"fluxbox", wmctrl_move},
                      away_case{"icewm", wmctrl_move}, away_case{"xfwm4", wmctrl_move},
                      away_case{"mutter", wmctrl_move},
                      // It starts with one desktop.
                      away_case{"kwin_x11", wmctrl_move, {"wmctrl", "-n", "4"}},
                      away_case{"i3", {"i3-msg", "[id=%w] move to workspace 2"}},
                      away_case{"awesome", wmctrl_move}, away_case{"jwm", wmctrl_move},
                      // Unframed, the client itself is unmapped out of view.
                      away_case{"jwm", wmctrl_move, {}, true}, away_case{"ctwm", wmctrl_move},
                      // One tag to start with; it moves a client only at a pager's
                      // request, as xdotool's is, and never at wmctrl's.
                      away_case{"herbstluftwm",
                                {"xdotool", "set_desktop_for_window", "%w", "1"},
                                {"herbstclient", "add", "two"},
                                false,
                                true},
                      away_case{"spectrwm", wmctrl_move}),
    [](const auto &info) {
        return info.param.manager + (info.param.undecorated ? "_undecorated" : "");
    });

// ---- Minimized by another program ------------------------------------------

// The managers of the suite that iconify a client on its request; mutter
// among them keeps a minimized client mapped, so the map alone changes
// nothing there.
std::vector<std::string> minimizing_managers() {
    std::vector<std::string> names;
    for (const auto &row : managers())
        if (row.minimizes)
            names.push_back(row.name);
    return names;
}

class MinimizedElsewhere : public OwnDesktop<std::string> {};

// Not hidden by this tool, so nothing recorded or marked: show maps it,
// and the manager brings it back out of its minimized state.
TEST_P(MinimizedElsewhere, ShowBringsItBackOnScreen) {
    desktop &d = *own;
    xclient &x = d.x;
    const std::string title = "minimized-" + GetParam();
    xcb_window_t w = logo(title);
    ASSERT_NE(w, 0U);

    ASSERT_EQ(d.xdotool({"windowminimize", "--sync", std::to_string(w)}).status, 0);
    ASSERT_TRUE(eventually([&] { return x.wm_state(w) == iconic_state; }));
    ASSERT_TRUE(d.settle());

    result r = d.stowin({"show", hex(w)});
    EXPECT_EQ(r.out, message(w, not_hidden)) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.managed(w));
    EXPECT_EQ(x.wm_state(w), normal_state);
    EXPECT_TRUE(d.xdotool_finds_visible(title, w));
    EXPECT_EQ(read_file(history_path), "");
    clear_history();
}

INSTANTIATE_TEST_SUITE_P(Managers, MinimizedElsewhere, ::testing::ValuesIn(minimizing_managers()),
                         [](const auto &info) { return info.param; });

// ---- A busy manager -----------------------------------------------------------

bool recorded(xcb_window_t w) {
    std::istringstream in(read_file(history_path));
    for (std::string line; std::getline(in, line);)
        if (line == bare_hex(w))
            return true;
    return false;
}

struct busy_case {
    const char *name;
    std::vector<const char *> commands; // each one run right after the last
};

const busy_case busy_cases[] = {
    {"show", {"hide", "show", "hide", "show"}},
    {"restore", {"hide", "restore", "hide", "restore"}},
};

// Commands run back to back, as from a key binding pressed quickly, while
// the manager may still be busy with the window's last withdrawal or map.
// "Shown" means back on screen and "hidden" means unmapped and recorded,
// and no window is ever off screen without its record or its mark.
class BusyManager : public OwnDesktop<std::string> {};

TEST_P(BusyManager, ShownMeansOnScreenAndHiddenMeansRecorded) {
    desktop &d = *own;
    xcb_window_t w = logo("busy-" + GetParam());
    ASSERT_NE(w, 0U);
    xclient &x = d.x;

    for (const busy_case &c : busy_cases) {
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            bool shown = false;
            for (const char *command : c.commands) {
                std::vector<std::string> args{command};
                if (args[0] != "restore")
                    args.push_back(hex(w));
                result r = d.stowin(args);
                ASSERT_EQ(r.status, 0) << command << ": " << r.out << r.err;
                shown = args[0] != "hide";
                // Said at once, so true at once; the manager may yet map the
                // frame around a client it has mapped.
                if (shown) {
                    ASSERT_NE(x.map_state(w), XCB_MAP_STATE_UNMAPPED) << command << ": " << r.out;
                } else {
                    ASSERT_EQ(x.map_state(w), XCB_MAP_STATE_UNMAPPED) << r.out;
                    ASSERT_TRUE(recorded(w) && x.marked(w));
                }
            }
            ASSERT_TRUE(d.probe());
            if (shown) {
                EXPECT_TRUE(x.viewable(w));
                EXPECT_FALSE(recorded(w));
            } else {
                EXPECT_EQ(x.map_state(w), XCB_MAP_STATE_UNMAPPED);
                EXPECT_TRUE(recorded(w));
            }
            if (x.map_state(w) == XCB_MAP_STATE_UNMAPPED) {
                ASSERT_TRUE(recorded(w) || x.marked(w)) << "lost to the tool";
            }
        }
    }
    clear_history();
}

// The managers of the whole-desktop test, awesome among them: it maps a
// client's frame in its own time after the client, and the probe waits for
// a frame on screen as well.
INSTANTIATE_TEST_SUITE_P(Managers, BusyManager, ::testing::ValuesIn(whole_desktop_managers),
                         [](const auto &info) { return info.param; });

// ---- A manager that hangs ------------------------------------------------------

// A manager stopped for a while, as one busy with something else is: a hide
// may be refused meanwhile, but once the manager has caught up the window is
// either on screen or listed, and then brought back by restore; never off
// screen and forgotten. Nor on screen and still marked: its own program's
// unmap later would pass for a hide, and restore would undo it.
class StoppedManager : public OwnDesktop<std::string> {};

TEST_P(StoppedManager, NeverLeavesTheWindowOffScreenUnlisted) {
    desktop &d = *own;
    xclient &x = d.x;
    const std::string title = "stopped-" + GetParam();
    xcb_window_t w = logo(title);
    ASSERT_NE(w, 0U);

    ASSERT_TRUE(d.stop_manager());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("hide " + std::to_string(run));
        result r = d.stowin({"hide", hex(w)});
        if (r.status == 0) {
            EXPECT_TRUE(r.out == message(w, added) || r.out == message(w, already)) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err == message(w, not_let_go) || r.err == message(w, not_answered))
                << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    ASSERT_TRUE(d.continue_manager());
    ASSERT_TRUE(d.probe());

    if (x.viewable(w)) {
        EXPECT_FALSE(x.marked(w)) << "on screen, and marked";
        EXPECT_FALSE(recorded(w)) << "on screen, and recorded";
        return;
    }
    result r = d.stowin({"list"});
    EXPECT_EQ(r.out, window_line(w, title)) << "off screen, and not listed";
    r = d.stowin({"restore"});
    EXPECT_EQ(r.out, message(w, removed) + restored) << r.err;
    EXPECT_TRUE(d.managed(w));
    EXPECT_TRUE(d.xdotool_finds_visible(title, w));
    clear_history();
}

INSTANTIATE_TEST_SUITE_P(Managers, StoppedManager, ::testing::Values("openbox", "fluxbox", "i3"),
                         [](const auto &info) { return info.param; });

// ---- Runs at once ----------------------------------------------------------------

// The ids in a text: every "0x" and the hex digits after it.
std::vector<unsigned long> ids_in(const std::string &text) {
    std::vector<unsigned long> ids;
    for (auto at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
        auto end = text.find_first_not_of("0123456789abcdef", at + 2);
        ids.push_back(std::stoul(text.substr(at + 2, end - at - 2), nullptr, 16));
    }
    return ids;
}

// Four hides and a show of the last, all started at once, as from a key
// held down, under fluxbox, which is slow to let go of a client: each run
// speaks of the client alone, never of its frame or another window, and so
// does the history; the window is never off screen without its record or
// its mark, and a show after the runs puts it on screen.
struct overlap_case {
    std::string name;
    std::vector<std::string> argv; // the title goes last
};

void PrintTo(const overlap_case &c, std::ostream *os) { *os << c.name; }

class DesktopOverlap : public ::testing::TestWithParam<overlap_case> {};

TEST_P(DesktopOverlap, RunsAtOnceNameOnlyTheClient) {
    if (!installed(manager("fluxbox")))
        GTEST_SKIP() << "fluxbox is not installed";
    clear_history();
    desktop d(manager("fluxbox"));
    ASSERT_TRUE(d.wait_manager());
    const std::string title = "overlap-" + GetParam().name;
    std::vector<std::string> argv = GetParam().argv;
    argv.push_back(title);
    d.open(argv);
    xcb_window_t w = d.wait_managed(title);
    ASSERT_NE(w, 0U);
    xclient &x = d.x;

    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<child> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(spawn(stowin_argv({"hide", hex(w)}), d.on()));
        runs.push_back(spawn(stowin_argv({"show", "last"}), d.on()));
        std::string said;
        for (const child &c : runs) {
            result r = collect(c);
            said += r.out + r.err;
            for (unsigned long id : ids_in(r.out + r.err))
                EXPECT_EQ(id, w) << r.out << r.err;
        }
        std::istringstream records(read_file(history_path));
        for (std::string line; std::getline(records, line);)
            EXPECT_EQ(line, bare_hex(w)) << "a record of another window";

        ASSERT_TRUE(d.probe());
        if (x.map_state(w) == XCB_MAP_STATE_UNMAPPED) {
            EXPECT_TRUE(recorded(w) || x.marked(w)) << "lost to the tool; the runs said\n"
                                                    << said;
        }
        result r = d.stowin({"show", hex(w)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(eventually([&] { return x.viewable(w); }, 10))
            << "off screen after a show that said\n"
            << r.out << r.err << "the runs said\n"
            << said;
        EXPECT_TRUE(d.managed(w)) << r.out << r.err;
        if (HasFailure())
            break;
    }
    clear_history();
}

// A terminal is slower to map and to withdraw than a logo.
INSTANTIATE_TEST_SUITE_P(
    Clients, DesktopOverlap,
    ::testing::Values(overlap_case{"logo", {"xlogo", "-geometry", "100x100+50+50", "-title"}},
                      overlap_case{"term", {"xterm", "-geometry", "40x10+50+50", "-T"}}),
    [](const auto &info) { return info.param.name; });

// A hidden window that fluxbox has put on screen for a moment while it
// is still to let go of it: as when it maps a client it is taking in after
// the client's unmap. Here the manager is stopped with that unmap still to
// handle, and the window mapped past it; the manager goes on once the run
// has looked, or once the run waits for it. A run that takes it for shown
// again, or shows it, must leave it on screen or hidden, never lost.
struct letting_go_case {
    std::string name;
    std::vector<std::string> args; // %w: the window
    bool lists = false;            // it only lists the window
};

void PrintTo(const letting_go_case &c, std::ostream *os) { *os << c.name; }

class LettingGo : public ::testing::TestWithParam<letting_go_case> {};

TEST_P(LettingGo, NeverTakesTheWindowForShownAgain) {
    if (!installed(manager("fluxbox")))
        GTEST_SKIP() << "fluxbox is not installed";
    const letting_go_case &c = GetParam();
    clear_history();
    desktop d(manager("fluxbox"));
    ASSERT_TRUE(d.wait_manager());
    const std::string title = "letting-go-" + c.name;
    d.open({"xlogo", "-geometry", "100x100+50+50", "-title", title});
    xcb_window_t w = d.wait_managed(title);
    ASSERT_NE(w, 0U);
    xclient &x = d.x;

    // The windows made meanwhile, seen by a client of their own.
    xcb_connection_t *watch = xcb_connect(d.server.display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(watch), 0);
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(watch, x.root, XCB_CW_EVENT_MASK, &events);
    std::free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));

    ASSERT_TRUE(d.stop_manager());
    x.mark(w);
    write_file(history_path, bare_hex(w) + "\n");
    x.unmap(w);
    // Mapped past the manager, as only it could.
    std::uint32_t past = 1;
    xcb_change_window_attributes(x.c, w, XCB_CW_OVERRIDE_REDIRECT, &past);
    x.map(w);
    past = 0;
    xcb_change_window_attributes(x.c, w, XCB_CW_OVERRIDE_REDIRECT, &past);
    x.sync();
    ASSERT_TRUE(x.viewable(w));

    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a == "%w" ? hex(w) : a);
    child run = spawn(stowin_argv(args), d.on());
    // Until the run has ended, or made a window that the manager must see
    // to: the lock's is the only other it makes, and that one the manager
    // never sees.
    bool waits = false;
    EXPECT_TRUE(eventually([&] {
        while (xcb_generic_event_t *e = xcb_poll_for_event(watch)) {
            if ((e->response_type & 0x7f) == XCB_CREATE_NOTIFY)
                waits = waits ||
                        !reinterpret_cast<xcb_create_notify_event_t *>(e)->override_redirect;
            std::free(e);
        }
        return waits || ended(run);
    }));
    xcb_disconnect(watch);
    ASSERT_TRUE(d.continue_manager());
    result r = collect(run);
    ASSERT_TRUE(d.probe());

    if (c.lists) {
        EXPECT_EQ(r.out, window_line(w, title)) << r.err;
    } else {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(message(w, removed)), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(eventually([&] { return d.managed_now(w); }, 10))
            << "said shown, and off screen";
        EXPECT_FALSE(recorded(w));
    }
    if (x.map_state(w) == XCB_MAP_STATE_UNMAPPED) {
        EXPECT_TRUE(recorded(w) && x.marked(w)) << "off screen and lost to the tool";
    }
    clear_history();
}

INSTANTIATE_TEST_SUITE_P(Commands, LettingGo,
                         ::testing::Values(letting_go_case{"show", {"show", "%w"}},
                                           letting_go_case{"show_last", {"show", "last"}},
                                           letting_go_case{"restore", {"restore"}},
                                           letting_go_case{"list", {"list"}, true}),
                         [](const auto &info) { return info.param.name; });

// ---- A minimized client hidden -------------------------------------------------

class MinimizedHidden : public OwnDesktop<std::string> {};

// Under managers that let go of a minimized client only in their own way: a
// hide says "added" only once the manager has let go of it; a hide refused
// leaves it minimized, and keeps its mark and record while it is off
// screen, so that restore still finds it.
TEST_P(MinimizedHidden, IsLetGoOfOrLeftMinimized) {
    desktop &d = *own;
    xclient &x = d.x;
    const std::string title = "minhide-" + GetParam();
    xcb_window_t w = logo(title);
    ASSERT_NE(w, 0U);
    ASSERT_EQ(d.xdotool({"windowminimize", "--sync", std::to_string(w)}).status, 0);
    ASSERT_TRUE(eventually([&] { return x.wm_state(w) == iconic_state; }));
    ASSERT_TRUE(d.settle());

    result r = d.stowin({"hide", hex(w)});
    if (r.status != 0) {
        // Neither of these managers refuses it any more; a refusal must
        // still leave it so.
        ADD_FAILURE() << "refused: " << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message(w, not_let_go));
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(d.probe());
        EXPECT_EQ(x.wm_state(w), iconic_state) << "no longer minimized";
        EXPECT_FALSE(x.viewable(w));
        EXPECT_TRUE(managed_by(x, w));
        EXPECT_TRUE(x.marked(w));
        EXPECT_TRUE(recorded(w));
        clear_history();
        return;
    }
    EXPECT_EQ(r.out, message(w, added)) << r.err;
    // Said, so already true.
    auto state = x.wm_state(w);
    EXPECT_TRUE(!state || *state == withdrawn_state) << *state;
    EXPECT_EQ(x.top_level(w), w) << "still in a frame";
    // herbstluftwm drops it from _NET_CLIENT_LIST only after it has put it
    // back on the root and withdrawn it, which is what the hide waits for.
    EXPECT_TRUE(eventually([&] { return !managed_by(x, w); })) << "still managed";
    EXPECT_EQ(x.map_state(w), XCB_MAP_STATE_UNMAPPED);
    EXPECT_TRUE(x.marked(w));
    EXPECT_TRUE(recorded(w));
    ASSERT_TRUE(d.settle());

    r = d.stowin({"show", hex(w)});
    EXPECT_EQ(r.out, message(w, removed)) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.managed(w));
    EXPECT_EQ(x.wm_state(w), normal_state);
    EXPECT_TRUE(d.xdotool_finds_visible(title, w));
    EXPECT_EQ(read_file(history_path), "");
    clear_history();
}

// matchbox keeps a minimized client mapped in an unmapped frame;
// herbstluftwm keeps one until it is mapped again. Both let go of it once
// it is asked out of that state.
INSTANTIATE_TEST_SUITE_P(Managers, MinimizedHidden, ::testing::Values("matchbox", "herbstluftwm"),
                         [](const auto &info) { return info.param; });

} // namespace

namespace {

// ---- Hidden again --------------------------------------------------------------

struct again_case {
    std::string manager;
    std::vector<std::string> elsewhere = {}; // run between the hides, when set
};

void PrintTo(const again_case &c, std::ostream *os) { *os << c.manager; }
const std::string &manager_of(const again_case &c) { return c.manager; }

class HiddenAgain : public OwnDesktop<again_case> {};

// Some managers leave WM_STATE Withdrawn (awesome, ctwm) or the desktop
// (herbstluftwm) on a window they have let go of. Hidden again, from the
// same desktop or another, such a window is already hidden: it is never
// put on screen meanwhile, and the command says so at once.
TEST_P(HiddenAgain, StaysOffScreenAndIsAlreadyHidden) {
    const again_case &c = GetParam();
    desktop &d = *own;
    xclient &x = d.x;
    xcb_window_t w = logo("again-" + c.manager);
    ASSERT_NE(w, 0U);
    result r = d.stowin({"hide", hex(w)});
    ASSERT_EQ(r.out, message(w, added)) << r.err;
    ASSERT_TRUE(d.settle());
    if (!c.elsewhere.empty()) {
        ASSERT_EQ(d.tool(c.elsewhere).status, 0);
        ASSERT_TRUE(eventually([&] {
            auto now = x.values(x.root, "_NET_CURRENT_DESKTOP");
            return now && !now->empty() && now->front() != 0;
        })) << "the desktop in view never changed";
    }

    // Its notifications, seen by a client of their own.
    xcb_connection_t *watch = xcb_connect(d.server.display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(watch), 0);
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(watch, w, XCB_CW_EVENT_MASK, &events);
    std::free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));

    r = d.stowin({"hide", hex(w)});
    EXPECT_EQ(r.out, message(w, already)) << r.err;
    EXPECT_EQ(r.status, 0);
    // Whatever the run made happen is told before the answer to this.
    std::free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));
    bool mapped = false;
    while (xcb_generic_event_t *e = xcb_poll_for_event(watch)) {
        mapped = mapped || (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(e);
    }
    xcb_disconnect(watch);
    EXPECT_FALSE(mapped) << "put on screen meanwhile";
    EXPECT_EQ(x.map_state(w), XCB_MAP_STATE_UNMAPPED);
    EXPECT_TRUE(x.marked(w));
    EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");
    clear_history();
}

INSTANTIATE_TEST_SUITE_P(
    Managers, HiddenAgain,
    ::testing::Values(again_case{"awesome"}, again_case{"ctwm"},
                      again_case{"herbstluftwm",
                                 {"sh", "-c", "herbstclient add two && herbstclient use two"}}),
    [](const auto &info) { return info.param.manager; });

// ---- Hidden without the history ---------------------------------------------

class WithoutHistory : public OwnDesktop<std::string> {};

// A history deleted by a /tmp cleaner: the hidden windows among many
// clients are found by their marks, listed and restored.
TEST_P(WithoutHistory, HiddenWindowsAmongManyClientsAreFoundByTheirMarks) {
    desktop &d = *own;
    xclient &x = d.x;
    std::vector<xcb_window_t> clients;
    for (int i = 0; i < 40; ++i)
        clients.push_back(x.create({.wm_name = "many " + std::to_string(i),
                                    .x = static_cast<std::int16_t>(10 + 5 * i),
                                    .y = static_cast<std::int16_t>(10 + 3 * i),
                                    .width = 60,
                                    .height = 40,
                                    .placed = true}));
    for (xcb_window_t w : clients)
        ASSERT_TRUE(eventually([&] { return d.managed_now(w); })) << hex(w);
    const std::vector<xcb_window_t> hidden{clients[3], clients[30]};
    for (xcb_window_t w : hidden)
        ASSERT_EQ(d.stowin({"hide", hex(w)}).out, message(w, added));
    ASSERT_TRUE(d.probe());
    std::filesystem::remove(history_path);

    result r = d.stowin({"list"});
    EXPECT_EQ(r.out, window_line(hidden[0], "many 3") + window_line(hidden[1], "many 30"));
    r = d.stowin({"restore"});
    EXPECT_EQ(r.out, restore_output(hidden)) << r.err;
    EXPECT_EQ(r.status, 0);
    for (xcb_window_t w : hidden)
        EXPECT_TRUE(d.managed(w)) << hex(w);
    clear_history();
}

INSTANTIATE_TEST_SUITE_P(Managers, WithoutHistory, ::testing::Values("openbox", "i3", "xfwm4"),
                         [](const auto &info) { return info.param; });

} // namespace
