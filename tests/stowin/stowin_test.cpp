// SPDX-License-Identifier: MIT
// Runs the built stowin as a process against a private Xvfb with real
// windows, and checks its bytes, exit status, history file and map states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "main_display.h"
#include "messages.h"
#include "x_client.h"
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

using namespace harness;

class Stowin : public MainDisplay {
public:
    fs::path work;

    void SetUp() override {
        MainDisplay::SetUp();
        char dir[] = "/tmp/stowin-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work = dir;
    }

    void TearDown() override {
        MainDisplay::TearDown();
        fs::remove_all(work);
    }

    result run(const std::vector<std::string> &args, run_options options = on_display()) {
        return harness::run(stowin_argv(args), options);
    }

    static run_options on_display() { return on(testx::xvfb_display()); }

    // A top-level window; a name left out is not set at all.
    xcb_window_t make_window(std::optional<std::string> net_name,
                             std::optional<std::string> wm_name, bool mapped = true) {
        xcb_window_t w = x->create({.net_name = net_name, .wm_name = wm_name, .mapped = mapped});
        windows.push_back(w);
        return w;
    }

    xcb_window_t named_window(const std::string &name) { return make_window(name, std::nullopt); }

    int map_state(xcb_window_t w) { return x->map_state(w); }
    bool mapped(xcb_window_t w) { return x->viewable(w); }
};

// ---- Listing, help and the command table ---------------------------------

TEST_F(Stowin, ListsOnlyNamedViewableWindowsInStackingOrder) {
    xcb_window_t both = make_window("net name", "wm name");
    make_window(std::nullopt, std::nullopt);           // nameless: skipped
    xcb_window_t wm_only = make_window(std::nullopt, "old style");
    make_window("unmapped", "unmapped", false);        // not viewable: skipped
    xcb_window_t empty_net = make_window("", "fallback"); // empty first try
    xcb_window_t cut = make_window(std::string("abc\0def", 7), std::nullopt);
    // UTF-8 and tabs pass through; a control byte shows as '?'.
    xcb_window_t raw = make_window("caf\xc3\xa9 \t\x01", std::nullopt);

    result r = run({});
    EXPECT_EQ(r.out, window_line(both, "net name") + window_line(wm_only, "old style") +
                         window_line(empty_net, "fallback") + window_line(cut, "abc") +
                         window_line(raw, "caf\xc3\xa9 \t?"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, ListingWithNothingToShowPrintsNothing) {
    make_window(std::nullopt, std::nullopt);
    make_window("hidden", "hidden", false);
    // Mapped, but inside an unmapped parent: not a top-level window either way.
    xcb_window_t parent = make_window("parent", std::nullopt, false);
    xcb_window_t child =
        x->create({.net_name = "child", .parent = parent, .width = 5, .height = 5});
    EXPECT_EQ(map_state(child), XCB_MAP_STATE_UNVIEWABLE);

    result r = run({});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

// ---- The listing under a manager ------------------------------------------

// A manager of the test's own, on a server of its own, that frames the
// clients the test gives it exactly as told. Every window it makes shares
// the high bits of its connection's ids, as a real manager's do.
class Managed : public ::testing::Test {
public:
    testx::server server;
    std::unique_ptr<xclient> wm;    // the manager
    std::unique_ptr<xclient> app;   // a program with clients
    std::unique_ptr<xclient> other; // another program, with a window of its own
    xcb_window_t root = 0;
    xcb_window_t check = 0;

    void SetUp() override {
        server = testx::start_server();
        wm = std::make_unique<xclient>(server.display);
        app = std::make_unique<xclient>(server.display);
        other = std::make_unique<xclient>(server.display);
        ASSERT_TRUE(wm->ok() && app->ok() && other->ok());
        root = wm->root;
        ASSERT_TRUE(wm->redirect());
        // Mapped and named, as some managers leave theirs.
        check = own_window("fakewm", 0, 0, 1, 1);
        wm->set_windows(check, "_NET_SUPPORTING_WM_CHECK", {check});
        wm->set_windows(root, "_NET_SUPPORTING_WM_CHECK", {check});
        wm->sync();
    }

    void TearDown() override {
        other.reset();
        app.reset();
        wm.reset();
        testx::stop_server(server);
        fs::remove(history_path);
    }

    // A mapped window of the manager's, named when `name` is not empty.
    xcb_window_t own_window(const std::string &name, std::int16_t x, std::int16_t y,
                            std::uint16_t width, std::uint16_t height, xcb_window_t parent = 0) {
        return wm->create({.net_name = name.empty() ? std::nullopt : std::optional(name),
                           .parent = parent,
                           .x = x,
                           .y = y,
                           .width = width,
                           .height = height});
    }

    xcb_window_t client(const std::string &name) {
        return app->create({.net_name = name, .mapped = false});
    }

    // A frame with a named title bar and `depth - 1` windows between it
    // and the clients, which it holds Normal and mapped, bottom first.
    xcb_window_t frame(const std::vector<xcb_window_t> &clients, int depth = 1) {
        xcb_window_t top = own_window("", 10, 10, 100, 100);
        own_window("title bar", 0, 0, 100, 10, top);
        xcb_window_t holder = top;
        for (int i = 1; i < depth; ++i)
            holder = own_window("", 0, 10, 100, 90, holder);
        for (xcb_window_t c : clients) {
            wm->reparent(c, holder, 0, 0);
            wm->map(c);
            wm->set_wm_state(c, normal_state);
        }
        wm->sync();
        return top;
    }

    result stowin(const std::vector<std::string> &args) const {
        return harness::stowin(args, server.display);
    }
};

struct managed_case {
    const char *name;
    bool client_list;
    bool check_confirmed;
};

void PrintTo(const managed_case &c, std::ostream *os) { *os << c.name; }

class ManagedListing : public Managed, public ::testing::WithParamInterface<managed_case> {};

// The same desktop read through the manager's client list and without it,
// and with a check window that does not name itself, as one that a manager
// left behind would not: then nothing tells the manager's windows apart.
TEST_P(ManagedListing, ShowsClientsInTheirFramesPlacesAndNoneOfTheManagers) {
    const managed_case &c = GetParam();
    xcb_window_t a = client("tab a");
    xcb_window_t b = client("tab b");
    frame({a, b}); // tabbed: two clients in one frame
    xcb_window_t deep = client("deep");
    frame({deep}, 3);
    xcb_window_t iconic = client("minimized, kept mapped");
    frame({iconic});
    wm->set_wm_state(iconic, iconic_state);
    xcb_window_t dock = client("dock"); // managed, and left out of the list
    frame({dock});
    xcb_window_t guard = own_window("guard window", 0, 0, 640, 480);
    xcb_window_t note = other->create({.net_name = "notification",
                                       .x = 5,
                                       .y = 5,
                                       .width = 20,
                                       .height = 20,
                                       .override_redirect = true});
    if (c.client_list)
        wm->set_windows(root, "_NET_CLIENT_LIST", {deep, iconic, b, a});
    if (!c.check_confirmed)
        wm->erase(check, "_NET_SUPPORTING_WM_CHECK");
    wm->sync();

    result r = stowin({});
    std::string clients = window_line(a, "tab a") + window_line(b, "tab b") +
                          window_line(deep, "deep") + window_line(dock, "dock");
    if (c.check_confirmed)
        EXPECT_EQ(r.out, clients + window_line(note, "notification"));
    else
        EXPECT_EQ(r.out, window_line(check, "fakewm") + clients +
                             window_line(guard, "guard window") +
                             window_line(note, "notification"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The manager's frames that hold no listed client are searched, however
// many: a window it leaves out of its list (a dock) is found in each.
TEST_F(Managed, EveryClientLeftOutOfTheListIsFoundInItsFrame) {
    xcb_window_t listed = client("listed");
    frame({listed});
    std::string expected = window_line(listed, "listed");
    for (int i = 0; i < 12; ++i) {
        std::string name = "dock " + std::to_string(i);
        xcb_window_t dock = client(name);
        frame({dock});
        expected += window_line(dock, name);
    }
    wm->set_windows(root, "_NET_CLIENT_LIST", {listed});
    wm->sync();

    result r = stowin({});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Each window found is asked its name unless it is the manager's: a client
// inside a window of the manager's inside another program's is listed.
TEST_F(Managed, AClientBelowTheManagersWindowInAnotherProgramsIsNamed) {
    xcb_window_t listed = client("listed");
    frame({listed});
    xcb_window_t holder = other->create({.width = 50, .height = 50, .override_redirect = true});
    xcb_window_t between = own_window("", 0, 0, 40, 40, holder);
    xcb_window_t inner = app->create({.net_name = "inner", .parent = between});
    wm->set_wm_state(inner, normal_state);
    wm->set_windows(root, "_NET_CLIENT_LIST", {listed});
    wm->sync();
    other->sync();
    app->sync();

    result r = stowin({});
    EXPECT_EQ(r.out, window_line(listed, "listed") + window_line(inner, "inner"));
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Listings, ManagedListing,
                         ::testing::Values(managed_case{"client_list", true, true},
                                           managed_case{"no_client_list", false, true},
                                           managed_case{"dead_check", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Stowin, HelpPrintsTheUsageText) {
    result r = run({"help"});
    EXPECT_EQ(r.out, "stowin - hide/show windows from tray\n"
                     "\n"
                     "Usage:\n"
                     "  stowin            List visible windows\n"
                     "  stowin hide <win> Hide window <win> (hex id)\n"
                     "  stowin show <win> Show window <win> (hex id)\n"
                     "  stowin restore    Show all hidden windows\n"
                     "  stowin list       List hidden windows\n"
                     "  stowin clear      Clear hidden windows history\n"
                     "  stowin help       Show this help message\n");
    EXPECT_EQ(r.out.size(), 356U);
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, UnknownCommandsChangeNothing) {
    xcb_window_t w = named_window("w");
    write_file(history_path, "abc\n");
    const std::vector<std::vector<std::string>> calls = {
        {"help", "x"}, {"hide"},           {"show", "1", "2"}, {"HIDE", hex(w)},
        {"bogus"},     {"list", "extra"},  {"clear", "x"},     {"restore", hex(w)},
        {"hide", hex(w), hex(w)},
    };
    for (const auto &args : calls) {
        result r = run(args);
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size()) + " arguments");
        EXPECT_EQ(r.out, unknown_command);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(mapped(w));
    EXPECT_EQ(read_file(history_path), "abc\n");
}

TEST_F(Stowin, WithoutADisplayEveryCommandFails) {
    write_file(history_path, "abc\n");
    const std::vector<std::vector<std::string>> calls = {
        {}, {"help"}, {"list"}, {"clear"}, {"restore"}, {"hide", "0x1"}, {"show", "1"}, {"bogus"},
    };
    for (const auto &args : calls) {
        result r = run(args, {});
        EXPECT_EQ(r.err, "Failed to open X display\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(history_path), "abc\n");
}

// ---- Hide and show --------------------------------------------------------

TEST_F(Stowin, HideRecordsAndUnmapsEvenWhenAlreadyRecorded) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");

    result r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(a), XCB_MAP_STATE_UNMAPPED);

    EXPECT_EQ(run({"hide", hex(b)}).out, message(b, added));
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");

    r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, already));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");

    // Put back on screen by someone else, it is hidden afresh: its record
    // moves to the end, as the last hidden.
    x->map(a);
    ASSERT_TRUE(mapped(a));
    r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(a), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n" + bare_hex(a) + "\n");
}

TEST_F(Stowin, ShowRemovesFromHistoryAndMaps) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});

    result r = run({"show", hex(a)});
    EXPECT_EQ(r.out, message(a, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n");
}

TEST_F(Stowin, ShowOfAWindowNeverHiddenMapsItAndLeavesTheFile) {
    xcb_window_t a = make_window("a", std::nullopt, false);
    xcb_window_t b = named_window("b");
    run({"hide", hex(b)});
    struct stat before {};
    ASSERT_EQ(stat(history_path.c_str(), &before), 0);

    result r = run({"show", hex(a)});
    EXPECT_EQ(r.out, message(a, not_hidden));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    struct stat after {};
    ASSERT_EQ(stat(history_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n");

    // With no history at all, the file appears only to hold the lock, empty.
    fs::remove(history_path);
    EXPECT_EQ(run({"show", hex(a)}).out, message(a, not_hidden));
    EXPECT_EQ(read_file(history_path), "");
}

TEST_F(Stowin, TheRootWindowIsNeitherHiddenNorShown) {
    xcb_window_t root = x->root;
    for (const char *command : {"hide", "show"}) {
        for (const std::string &id : {hex(root), std::to_string(root)}) {
            SCOPED_TRACE(std::string(command) + " " + id);
            result r = run({command, id});
            EXPECT_EQ(r.err, root_window(root));
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
    EXPECT_FALSE(fs::exists(history_path));
    EXPECT_FALSE(x->marked(root));
}

// With no manager, a top-level window is what the listing shows: a window
// inside one stands for it.
TEST_F(Stowin, AWindowInsideATopLevelOneStandsForIt) {
    xcb_window_t top = named_window("top");
    xcb_window_t inner = x->create({.parent = top, .width = 20, .height = 20});
    xcb_window_t innermost = x->create({.parent = inner, .width = 10, .height = 10});

    result r = run({"hide", hex(innermost)});
    EXPECT_EQ(r.out, message(top, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(top), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(map_state(inner), XCB_MAP_STATE_UNVIEWABLE); // still mapped, inside
    EXPECT_EQ(read_file(history_path), bare_hex(top) + "\n");

    r = run({"show", hex(inner)});
    EXPECT_EQ(r.out, message(top, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(top));
    EXPECT_TRUE(mapped(innermost));
    EXPECT_EQ(read_file(history_path), "");
}

// The mark keeps what a client may ask its manager for, each state once;
// show writes that back whole, or deletes the state when nothing was kept,
// so that no manager minimizes the window again.
TEST_F(Stowin, TheMarkKeepsOnlyTheStatesAClientMayAskFor) {
    struct state_case {
        std::vector<std::string> before; // _NET_WM_STATE when hidden
        std::vector<std::string> kept;   // the mark, and the state once shown
    };
    const std::vector<state_case> cases = {
        {{"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_ABOVE",
          "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_HIDDEN", "_NOT_A_STATE",
          "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MAXIMIZED_HORZ"},
         {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MAXIMIZED_HORZ"}},
        {{"_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FOCUSED"}, {}},
        {{"_NET_WM_STATE_MODAL", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SHADED",
          "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_FULLSCREEN",
          "_NET_WM_STATE_BELOW", "_NET_WM_STATE_DEMANDS_ATTENTION"},
         {"_NET_WM_STATE_MODAL", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SHADED",
          "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_FULLSCREEN",
          "_NET_WM_STATE_BELOW", "_NET_WM_STATE_DEMANDS_ATTENTION"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        fs::remove(history_path);
        xcb_window_t w = named_window("stateful");
        x->set_atoms(w, "_NET_WM_STATE", c.before);
        x->sync();
        ASSERT_EQ(run({"hide", hex(w)}).out, message(w, added));
        EXPECT_EQ(x->atom_names(w, "_STOWIN_HIDDEN"), c.kept);
        // No manager here to drop the state: one that did might also have
        // left HIDDEN behind.
        x->set_atoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
        x->sync();
        ASSERT_EQ(run({"show", hex(w)}).out, message(w, removed));
        EXPECT_EQ(x->atom_names(w, "_NET_WM_STATE"),
                  c.kept.empty() ? std::nullopt : std::optional(c.kept));
    }

    // A mark left with more than that (by an older version, or by hand)
    // gives back only what may be asked for.
    fs::remove(history_path);
    xcb_window_t old = make_window("old mark", std::nullopt, false);
    x->set_atoms(old, "_STOWIN_HIDDEN",
                 {"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_FULLSCREEN",
                  "_NET_WM_STATE_HIDDEN"});
    x->sync();
    write_file(history_path, bare_hex(old) + "\n");
    EXPECT_EQ(run({"restore"}).out, message(old, removed) + restored);
    EXPECT_EQ(x->atom_names(old, "_NET_WM_STATE"),
              std::optional(std::vector<std::string>{"_NET_WM_STATE_FULLSCREEN"}));
}

TEST_F(Stowin, IdsConvertInHexDecimalAndOctal) {
    xcb_window_t w = named_window("w");
    char decimal[32], octal[32], upper[32];
    std::snprintf(decimal, sizeof decimal, "%u", w);
    std::snprintf(octal, sizeof octal, "0%o", w);
    std::snprintf(upper, sizeof upper, "0X%X", w);
    for (std::string form : {hex(w), std::string(decimal), std::string(octal), std::string(upper),
                             " \t" + hex(w)}) {
        SCOPED_TRACE(form);
        result r = run({"hide", form});
        EXPECT_EQ(r.out, message(w, added));
        EXPECT_EQ(map_state(w), XCB_MAP_STATE_UNMAPPED);
        EXPECT_EQ(run({"show", form}).out, message(w, removed));
        EXPECT_TRUE(mapped(w));
    }
}

TEST_F(Stowin, InvalidIdsAreRefusedWithoutTouchingAnything) {
    xcb_window_t w = named_window("w");
    write_file(history_path, bare_hex(w) + "\n");
    const std::string too_big = "0x100000000";
    for (std::string arg : {"2c", "", "0x", "x2c", "+44", "-44", "44 ", "44abc", "0x2g", "09",
                            too_big.c_str(), "99999999999999999999999"}) {
        for (const char *command : {"hide", "show"}) {
            SCOPED_TRACE(std::string(command) + " '" + arg + "'");
            result r = run({command, arg});
            EXPECT_EQ(r.err, "[stowin] Invalid window id: " + arg + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
    EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");
    EXPECT_TRUE(mapped(w));
}

// ---- History commands -----------------------------------------------------

TEST_F(Stowin, ListShowsRecordedWindowsWithTheirNames) {
    EXPECT_EQ(run({"list"}).out, no_hidden);

    xcb_window_t a = make_window("net a", "wm a");
    xcb_window_t b = make_window(std::nullopt, "wm b");
    xcb_window_t nameless = make_window(std::nullopt, std::nullopt);
    for (xcb_window_t w : {a, b, nameless})
        run({"hide", hex(w)});

    result r = run({"list"});
    EXPECT_EQ(r.out, window_line(a, "net a") + window_line(b, "wm b") + window_line(nameless, ""));
    EXPECT_EQ(r.status, 0);
}

// The menu recipe: a line's first field is the id, whatever the name holds.
// `sed -n Np` stands in for the menu, choosing line N.
TEST_F(Stowin, ALinesFirstFieldPickedFromAMenuNamesItsWindow) {
    xcb_window_t a = named_window("0x1 two words");
    xcb_window_t b = named_window("b\twith a tab");
    xcb_window_t c = named_window(" c");
    auto pick = [&](const std::string &command, const std::string &from, int line) {
        const std::string script = "\"$0\" " + command + " \"$(\"$0\" " + from + " | sed -n " +
                                   std::to_string(line) + "p | cut -d' ' -f1)\"";
        return harness::run({"sh", "-c", script, STOWIN_BIN}, on_display());
    };

    result r = pick("hide", "", 2);
    EXPECT_EQ(r.out, message(b, added));
    EXPECT_EQ(r.status, 0);
    run({"hide", hex(a)});
    run({"hide", hex(c)});

    r = pick("show", "list", 3);
    EXPECT_EQ(r.out, message(c, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(c));
    EXPECT_FALSE(mapped(a));
    EXPECT_FALSE(mapped(b));
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n" + bare_hex(a) + "\n");
}

TEST_F(Stowin, HistoryIsReadLenientlyAndWrittenCanonically) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    xcb_window_t c = named_window("c");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    // White space, a prefix in capitals, trailing junk, an empty line and no
    // final line feed.
    write_file(history_path, "  0X" + bare_hex(a) + "junk\n\n" + bare_hex(b));
    EXPECT_EQ(run({"list"}).out, window_line(a, "a") + window_line(b, "b"));

    EXPECT_EQ(run({"hide", hex(c)}).out, message(c, added));
    EXPECT_EQ(read_file(history_path),
              bare_hex(a) + "\n" + bare_hex(b) + "\n" + bare_hex(c) + "\n");

    // Every copy of a duplicated id goes.
    write_file(history_path, bare_hex(a) + "\n" + bare_hex(b) + "\n" + bare_hex(a) + "\n");
    EXPECT_EQ(run({"show", hex(a)}).out, message(a, removed));
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n");
}

TEST_F(Stowin, ClearEmptiesTheHistoryAndMapsNothing) {
    std::vector<xcb_window_t> windows = {named_window("a"), named_window("b"), named_window("c")};
    for (xcb_window_t w : windows)
        run({"hide", hex(w)});

    result r = run({"clear"});
    EXPECT_EQ(r.out, cleared);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(history_path));
    EXPECT_EQ(fs::file_size(history_path), 0U);
    for (xcb_window_t w : windows)
        EXPECT_EQ(map_state(w), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(run({"list"}).out, no_hidden);
}

TEST_F(Stowin, RestoreShowsEveryRecordedWindowInOrder) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});

    result r = run({"restore"});
    EXPECT_EQ(r.out, message(a, removed) + message(b, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_TRUE(mapped(b));
    EXPECT_EQ(fs::file_size(history_path), 0U);
}

TEST_F(Stowin, RestoreWithNoHistoryLeavesAnEmptyFile) {
    for (bool file_exists : {false, true}) {
        if (file_exists)
            write_file(history_path, "");
        result r = run({"restore"});
        EXPECT_EQ(r.out, restored);
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(fs::exists(history_path));
        EXPECT_EQ(fs::file_size(history_path), 0U);
        fs::remove(history_path);
    }
}

// ---- Dead and mistyped ids ------------------------------------------------

TEST_F(Stowin, HideOfAMissingWindowRecordsNothing) {
    xcb_window_t gone = x->dead_window();
    result r = run({"hide", hex(gone)});
    EXPECT_EQ(r.err, missing(gone));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(history_path));
}

// The id may name a window hidden on another display: its record stays.
TEST_F(Stowin, ShowOfAMissingWindowKeepsItsRecord) {
    xcb_window_t a = named_window("a");
    xcb_window_t gone = x->dead_window();
    const std::string file = bare_hex(gone) + "\n" + bare_hex(a) + "\n";
    write_file(history_path, file);

    result r = run({"show", hex(gone)});
    EXPECT_EQ(r.err, missing(gone));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(history_path), file);
}

TEST_F(Stowin, ListShowsADeadIdWithAnEmptyName) {
    xcb_window_t a = named_window("a");
    run({"hide", hex(a)});
    xcb_window_t gone = x->dead_window();
    write_file(history_path, bare_hex(gone) + "\n" + bare_hex(a) + "\n");

    result r = run({"list"});
    EXPECT_EQ(r.out, window_line(gone, "") + window_line(a, "a"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, RestoreGoesOnPastAMissingWindow) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    xcb_window_t gone = x->dead_window();
    write_file(history_path, bare_hex(a) + "\n" + bare_hex(gone) + "\n" + bare_hex(b) + "\n");

    // Not hidden on this display, so not this display's to report.
    result r = run({"restore"});
    EXPECT_EQ(r.out, message(a, removed) + message(b, removed) + restored);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_TRUE(mapped(b));
    EXPECT_EQ(fs::file_size(history_path), 0U);
}

// ---- The mark is the truth on its own display --------------------------------

// Deleted by hand or by a cleaner of /tmp, the history loses nothing: the
// windows still carry their marks.
TEST_F(Stowin, ADeletedHistoryLosesNoWindow) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    xcb_window_t c = named_window("c");
    for (xcb_window_t w : {a, b, c})
        run({"hide", hex(w)});
    fs::remove(history_path);

    result r = run({"list"});
    EXPECT_EQ(r.out, window_line(a, "a") + window_line(b, "b") + window_line(c, "c"));
    EXPECT_EQ(r.status, 0);

    // Recorded ones first, in the history's order, then the rest bottom to top.
    write_file(history_path, bare_hex(b) + "\n");
    EXPECT_EQ(run({"list"}).out, window_line(b, "b") + window_line(a, "a") + window_line(c, "c"));

    r = run({"show", "last"});
    EXPECT_EQ(r.out, message(b, removed));
    EXPECT_EQ(read_file(history_path), "");
    // With no record left, the topmost marked window.
    r = run({"show", "last"});
    EXPECT_EQ(r.out, message(c, removed));
    EXPECT_TRUE(mapped(c));

    r = run({"restore"});
    EXPECT_EQ(r.out, message(a, removed) + restored);
    EXPECT_EQ(r.status, 0);
    for (xcb_window_t w : {a, b, c})
        EXPECT_TRUE(mapped(w));
    EXPECT_EQ(run({"list"}).out, no_hidden);
    EXPECT_EQ(run({"show", "last"}).out, no_hidden);
}

// A window put back on screen by someone else is no longer hidden: the
// next change drops its record and mark, and `show last` passes it by.
TEST_F(Stowin, AWindowShownBySomeoneElseIsNoLongerHidden) {
    for (const char *command : {"show last", "restore"}) {
        SCOPED_TRACE(command);
        xcb_window_t a = named_window("a");
        xcb_window_t b = named_window("b");
        run({"hide", hex(a)});
        run({"hide", hex(b)});
        x->map(b);
        ASSERT_TRUE(mapped(b));

        result r = std::string(command) == "restore" ? run({"restore"}) : run({"show", "last"});
        EXPECT_EQ(r.out, message(a, removed) + (std::string(command) == "restore" ? restored : ""));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(mapped(a));
        EXPECT_TRUE(mapped(b));
        EXPECT_EQ(read_file(history_path), "");
        EXPECT_FALSE(x->marked(a));
        EXPECT_FALSE(x->marked(b));
        EXPECT_EQ(run({"show", "last"}).out, no_hidden);
    }
}

// Records of windows that carry no mark here belong to another display.
TEST_F(Stowin, RecordsWithoutTheMarkHereAreLeftForTheirOwnDisplay) {
    xcb_window_t a = named_window("a");
    xcb_window_t unmarked = make_window("other display's id", std::nullopt, false);
    xcb_window_t gone = x->dead_window();
    run({"hide", hex(a)});
    const std::string file = bare_hex(a) + "\n" + bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n";
    write_file(history_path, file);

    // show last passes over them to the last record hidden here.
    result r = run({"show", "last"});
    EXPECT_EQ(r.out, message(a, removed));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");
    r = run({"show", "last"});
    EXPECT_EQ(r.out, no_hidden);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(map_state(unmarked), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");

    // show of such an id maps this display's window and keeps the record.
    r = run({"show", hex(unmarked)});
    EXPECT_EQ(r.out, message(unmarked, not_hidden));
    EXPECT_TRUE(mapped(unmarked));
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");

    // hide of it here is a first hide, and the file keeps its one line.
    r = run({"hide", hex(unmarked)});
    EXPECT_EQ(r.out, message(unmarked, added));
    EXPECT_EQ(map_state(unmarked), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");
    EXPECT_EQ(run({"hide", hex(unmarked)}).out, message(unmarked, already));
    EXPECT_EQ(run({"show", hex(unmarked)}).out, message(unmarked, removed));
    EXPECT_EQ(read_file(history_path), bare_hex(gone) + "\n");
}

// Clear takes the marks off too: the windows stay hidden, and are no longer
// listed, even when the history had lost them.
TEST_F(Stowin, ClearUnmarksTheHiddenWindows) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    write_file(history_path, bare_hex(a) + "\n");
    EXPECT_EQ(run({"clear"}).out, cleared);
    EXPECT_EQ(run({"list"}).out, no_hidden);
    EXPECT_EQ(run({"restore"}).out, restored);
    EXPECT_EQ(map_state(a), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(map_state(b), XCB_MAP_STATE_UNMAPPED);
}

// ---- The history file's safety --------------------------------------------

TEST_F(Stowin, NewHistoryFileIsPrivate) {
    xcb_window_t a = named_window("a");
    mode_t old = umask(0);
    run({"hide", hex(a)});
    umask(old);
    struct stat st {};
    ASSERT_EQ(lstat(history_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600U);
}

// A path that is not our own regular file is never read or written, and
// what it points at stays as it was. Without a runtime directory every
// command that needs the history says why and changes nothing; with one,
// the history lives there.
void expect_untrusted_history(Stowin &t, xcb_window_t a, const std::string &why,
                              const std::function<void()> &check_unchanged) {
    const std::string failure = history_not_usable(history_path, why);
    const std::vector<std::vector<std::string>> calls = {
        {"list"}, {"hide", hex(a)}, {"show", hex(a)}, {"clear"}, {"restore"}, {"show", "last"}};
    for (const auto &args : calls) {
        SCOPED_TRACE(args[0]);
        result r = t.run(args);
        EXPECT_EQ(r.err, failure);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(t.mapped(a));
    check_unchanged();

    fs::path runtime = t.work / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    run_options own = Stowin::on_display();
    own.runtime_dir = runtime.string();
    const fs::path moved = runtime / "stowin_hidden_windows";
    EXPECT_EQ(t.run({"hide", hex(a)}, own).out, message(a, added));
    EXPECT_EQ(t.map_state(a), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(moved), bare_hex(a) + "\n");
    EXPECT_EQ(t.run({"list"}, own).out, window_line(a, "a"));
    EXPECT_EQ(t.run({"restore"}, own).out, message(a, removed) + restored);
    EXPECT_EQ(read_file(moved), "");
    EXPECT_TRUE(t.mapped(a));
    check_unchanged();
}

TEST_F(Stowin, NeverFollowsALinkAtTheHistoryPath) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    fs::path target = work / "target";
    const std::string content = bare_hex(b) + "\n";
    write_file(target, content);
    fs::create_symlink(target, history_path);

    expect_untrusted_history(*this, a, "a symbolic link", [&] {
        EXPECT_EQ(read_file(target), content);
        EXPECT_TRUE(fs::is_symlink(history_path));
    });
    EXPECT_TRUE(mapped(b));
}

TEST_F(Stowin, IgnoresAHistoryFileOwnedBySomeoneElse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    const std::string content = bare_hex(b) + "\n";
    write_file(history_path, content);
    ASSERT_EQ(chown(history_path.c_str(), 65534, 65534), 0);

    expect_untrusted_history(*this, a, "owned by another user",
                             [&] { EXPECT_EQ(read_file(history_path), content); });
    EXPECT_TRUE(mapped(b));
}

TEST_F(Stowin, IgnoresAHardLinkAtTheHistoryPath) {
    xcb_window_t a = named_window("a");
    const std::string victim = history_path + ".victim";
    const std::string content = "abc\n";
    write_file(victim, content);
    ASSERT_EQ(link(victim.c_str(), history_path.c_str()), 0);
    expect_untrusted_history(*this, a, "has other hard links",
                             [&] { EXPECT_EQ(read_file(victim), content); });
    fs::remove(victim);
}

TEST_F(Stowin, IgnoresAHistoryPathThatIsNotARegularFile) {
    xcb_window_t a = named_window("a");
    ASSERT_EQ(mkfifo(history_path.c_str(), 0600), 0);
    expect_untrusted_history(*this, a, "not a regular file", [&] {
        EXPECT_TRUE(fs::is_fifo(history_path));
    });
}

// The refusal of the shared path also says why the runtime directory was
// not used instead.
TEST_F(Stowin, ARefusalSaysWhyTheRuntimeDirectoryWasNotUsed) {
    xcb_window_t a = named_window("a");
    const fs::path target = work / "target";
    write_file(target, "");
    fs::create_symlink(target, history_path);
    const fs::path open = work / "open", file = work / "file", own = work / "own",
                   link = work / "link", missing = work / "missing";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0755), fs::perm_options::replace);
    write_file(file, "");
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(own, link);
    // Someone else's directory: one given away when root may, else the root.
    fs::path foreign = "/";
    if (geteuid() == 0) {
        foreign = work / "foreign";
        fs::create_directory(foreign);
        fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    auto unusable = [](const fs::path &dir, const char *why) {
        return "XDG_RUNTIME_DIR " + dir.string() + " is not usable: " + why;
    };
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "XDG_RUNTIME_DIR is not set"},
        {"", "XDG_RUNTIME_DIR is not set"},
        {"run", unusable("run", "not an absolute path")},
        {missing.string(), unusable(missing, "missing")},
        {file.string(), unusable(file, "not a directory")},
        {link.string(), unusable(link, "a symbolic link")},
        {foreign.string(), unusable(foreign, "owned by another user")},
        {open.string(), unusable(open, "open to other users")},
    };
    for (const auto &[dir, why] : cases) {
        SCOPED_TRACE(why);
        run_options options = on_display();
        options.runtime_dir = dir;
        result r = run({"hide", hex(a)}, options);
        EXPECT_EQ(r.err, history_not_usable(history_path, "a symbolic link", why));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(mapped(a));
    EXPECT_EQ(read_file(target), "");
    for (const fs::path &dir : {open, own, foreign})
        EXPECT_FALSE(fs::exists(dir / "stowin_hidden_windows")) << dir;
}

// A history that cannot be made is reported as that, naming the file: in a
// read-only runtime directory when the shared path is refused, or in a
// read-only directory of the shared path. Each is made read-only by a bind
// mount in a mount namespace of the run's own.
TEST_F(Stowin, AHistoryThatCannotBeMadeIsReportedSo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a read-only bind mount needs root";
    if (harness::run({"unshare", "-m", "true"}, {}).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    xcb_window_t a = named_window("a");
    const fs::path runtime = work / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path target = work / "target";
    write_file(target, "");
    struct place {
        fs::path read_only;
        bool refused; // a symbolic link at the shared path
        std::string file;
    };
    const place places[] = {
        {runtime, true, (runtime / "stowin_hidden_windows").string()},
        {fs::path(history_path).parent_path(), false, history_path},
    };
    const std::vector<std::vector<std::string>> calls = {
        {"hide", hex(a)}, {"show", hex(a)}, {"show", "last"}, {"restore"}, {"clear"}};
    for (const place &p : places) {
        SCOPED_TRACE(p.file);
        fs::remove(history_path);
        if (p.refused)
            fs::create_symlink(target, history_path);
        const std::string failure = "[stowin] Cannot create history file " + p.file + ": " +
                                    std::strerror(EROFS) + "\n";
        run_options options = on_display();
        options.runtime_dir = runtime.string();
        for (const auto &args : calls) {
            SCOPED_TRACE(args[0]);
            std::vector<std::string> argv{
                "unshare", "-m", "sh", "-c",
                "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && "
                "exec \"$@\"",
                "sh", p.read_only.string()};
            for (const std::string &word : stowin_argv(args))
                argv.push_back(word);
            result r = harness::run(argv, options);
            EXPECT_EQ(r.err, failure);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
        EXPECT_TRUE(mapped(a));
        EXPECT_FALSE(x->marked(a));
        EXPECT_FALSE(fs::exists(p.file));
    }
    fs::remove(history_path);
}

// ---- Failed writes --------------------------------------------------------

TEST_F(Stowin, AFailedWriteIsReportedAndNoWindowIsLost) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    xcb_window_t c = named_window("c");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    const std::string content = bare_hex(a) + "\n" + bare_hex(b) + "\n";
    const std::string failure =
        "[stowin] Cannot write history file " + history_path + ": " + std::strerror(EFBIG) + "\n";
    run_options no_writes = on_display();
    no_writes.file_size_limit = true;

    result r = run({"hide", hex(c)}, no_writes);
    EXPECT_EQ(r.err, failure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(mapped(c));

    r = run({"show", hex(a)}, no_writes);
    EXPECT_EQ(r.err, failure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);

    EXPECT_EQ(read_file(history_path), content);
    EXPECT_EQ(map_state(a), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(map_state(b), XCB_MAP_STATE_UNMAPPED);

    // All that restore writes is an empty file, which fits any limit.
    r = run({"restore"}, no_writes);
    EXPECT_EQ(r.out, message(a, removed) + message(b, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_TRUE(mapped(b));
    EXPECT_EQ(read_file(history_path), "");
}

// ---- Shell completion -----------------------------------------------------

TEST_F(Stowin, CompletionOffersCommandsVisibleWindowsAndRecordedOnes) {
    xcb_window_t a = named_window("a");
    xcb_window_t b = named_window("b");
    make_window("unmapped", std::nullopt, false);
    run({"hide", hex(b)});
    auto complete = [](const std::string &words, int current) {
        std::string script = "source '" STOWIN_COMPLETION "'; COMP_WORDS=(" + words +
                             "); COMP_CWORD=" + std::to_string(current) +
                             "; _stowin; printf '%s\\n' \"${COMPREPLY[@]}\"";
        return harness::run({"bash", "-c", script}, on_display()).out;
    };
    EXPECT_EQ(complete("'" STOWIN_BIN "' ''", 1), "hide\nshow\nrestore\nlist\nclear\nhelp\n");
    EXPECT_EQ(complete("'" STOWIN_BIN "' re", 1), "restore\n");
    EXPECT_EQ(complete("'" STOWIN_BIN "' hide ''", 2), hex(a) + "\nactive\n");
    EXPECT_EQ(complete("'" STOWIN_BIN "' show ''", 2), hex(b) + "\nlast\n");
}

// ---- Overlapping runs -----------------------------------------------------

TEST_F(Stowin, OverlappingHidesLoseNothing) {
    constexpr int runs = 64;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < runs; ++i)
        windows.push_back(named_window("w" + std::to_string(i)));

    std::vector<child> children;
    for (int i = 0; i < runs; ++i)
        children.push_back(spawn(stowin_argv({"hide", hex(windows[i])}), on_display()));
    for (int i = 0; i < runs; ++i) {
        result r = collect(children[i]);
        EXPECT_EQ(r.out, message(windows[i], added)) << r.err;
        EXPECT_EQ(r.status, 0);
    }

    const std::string text = read_file(history_path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), runs);
    std::istringstream lines(text);
    std::vector<std::string> recorded{std::istream_iterator<std::string>(lines), {}};
    std::sort(recorded.begin(), recorded.end());
    std::vector<std::string> expected;
    for (xcb_window_t w : windows)
        expected.push_back(bare_hex(w));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
    for (xcb_window_t w : windows)
        EXPECT_EQ(map_state(w), XCB_MAP_STATE_UNMAPPED);
}

} // namespace
