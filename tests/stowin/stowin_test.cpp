// SPDX-License-Identifier: MIT
// Runs the built stowin as a process against a private Xvfb with real
// windows, and checks its bytes, exit status, history file and map states.

// gtest first: Xlib defines macros such as None and Bool that break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

const std::string history_path = STOWIN_HISTORY;

using namespace harness;

class Stowin : public ::testing::Test {
public:
    Display *x = nullptr;
    std::vector<Window> created;
    fs::path work;

    void SetUp() override {
        x = XOpenDisplay(testx::xvfb_display().c_str());
        ASSERT_NE(x, nullptr);
        fs::remove(history_path);
        char dir[] = "/tmp/stowin-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work = dir;
    }

    void TearDown() override {
        for (Window w : created)
            XDestroyWindow(x, w);
        XSync(x, False);
        XCloseDisplay(x);
        fs::remove(history_path);
        fs::remove_all(work);
    }

    result run(const std::vector<std::string> &args, run_options options = on_display()) {
        return harness::run(stowin_argv(args), options);
    }

    static run_options on_display() {
        run_options options;
        options.display = testx::xvfb_display();
        return options;
    }

    void set_property(Window w, const char *property, const char *type, const std::string &value) {
        XChangeProperty(x, w, XInternAtom(x, property, False), XInternAtom(x, type, False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(value.data()),
                        static_cast<int>(value.size()));
    }

    // A top-level window; a name left out is not set at all.
    Window make_window(std::optional<std::string> net_name, std::optional<std::string> wm_name,
                       bool mapped = true) {
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 50, 50, 0, 0, 0);
        if (net_name)
            set_property(w, "_NET_WM_NAME", "UTF8_STRING", *net_name);
        if (wm_name)
            set_property(w, "WM_NAME", "STRING", *wm_name);
        if (mapped)
            XMapWindow(x, w);
        XSync(x, False);
        created.push_back(w);
        return w;
    }

    Window named_window(const std::string &name) { return make_window(name, std::nullopt); }

    // A window id that no longer names a window.
    Window dead_window() {
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 5, 5, 0, 0, 0);
        XDestroyWindow(x, w);
        XSync(x, False);
        return w;
    }

    int map_state(Window w) {
        XWindowAttributes a;
        XSync(x, False);
        return XGetWindowAttributes(x, w, &a) != 0 ? a.map_state : -1;
    }

    bool mapped(Window w) { return map_state(w) == IsViewable; }

    void set_atoms(Window w, const char *property, const std::vector<std::string> &names) {
        std::vector<long> atoms;
        for (const auto &name : names)
            atoms.push_back(static_cast<long>(XInternAtom(x, name.c_str(), False)));
        XChangeProperty(x, w, XInternAtom(x, property, False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(atoms.data()),
                        static_cast<int>(atoms.size()));
        XSync(x, False);
    }

    // The atoms' names in a property; none when it is not there.
    std::optional<std::vector<std::string>> atoms_of(Window w, const char *property) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success ||
            type == 0) {
            if (data != nullptr)
                XFree(data);
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (unsigned long i = 0; i < count && format == 32; ++i) {
            char *name = XGetAtomName(x, reinterpret_cast<Atom *>(data)[i]);
            names.emplace_back(name != nullptr ? name : "");
            if (name != nullptr)
                XFree(name);
        }
        XFree(data);
        return names;
    }
};

std::string window_line(Window w, const std::string &name) { return hex(w) + " \t" + name + "\n"; }

std::string message(Window w, const char *ending) { return "[stowin] Window " + hex(w) + ending; }

const char *const added = " added to history and hidden\n";
const char *const already = " is already hidden\n";
const char *const removed = " removed from history and shown\n";
const char *const not_hidden = " was not in hidden history\n";
const char *const restored = "[stowin] Restored all hidden windows and cleared history\n";

std::string missing(Window w) { return "[stowin] Window " + hex(w) + " does not exist\n"; }

// ---- Listing, help and the command table ---------------------------------

TEST_F(Stowin, ListsOnlyNamedViewableWindowsInStackingOrder) {
    Window both = make_window("net name", "wm name");
    make_window(std::nullopt, std::nullopt);           // nameless: skipped
    Window wm_only = make_window(std::nullopt, "old style");
    make_window("unmapped", "unmapped", false);        // not viewable: skipped
    Window empty_net = make_window("", "fallback");    // empty first try
    Window cut = make_window(std::string("abc\0def", 7), std::nullopt);
    // UTF-8 and tabs pass through; a control byte shows as '?'.
    Window raw = make_window("caf\xc3\xa9 \t\x01", std::nullopt);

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
    Window parent = make_window("parent", std::nullopt, false);
    Window child = XCreateSimpleWindow(x, parent, 0, 0, 5, 5, 0, 0, 0);
    set_property(child, "_NET_WM_NAME", "UTF8_STRING", "child");
    XMapWindow(x, child);
    EXPECT_EQ(map_state(child), IsUnviewable);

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
    Display *wm = nullptr;    // the manager
    Display *app = nullptr;   // a program with clients
    Display *other = nullptr; // another program, with a window of its own
    Window root = 0;
    Window check = 0;

    void SetUp() override {
        server = testx::start_server();
        wm = XOpenDisplay(server.display.c_str());
        app = XOpenDisplay(server.display.c_str());
        other = XOpenDisplay(server.display.c_str());
        ASSERT_TRUE(wm != nullptr && app != nullptr && other != nullptr);
        root = DefaultRootWindow(wm);
        XSelectInput(wm, root, SubstructureRedirectMask);
        // Mapped and named, as some managers leave theirs.
        check = own_window("fakewm", 0, 0, 1, 1);
        set_window(wm, check, "_NET_SUPPORTING_WM_CHECK", {check});
        set_window(wm, root, "_NET_SUPPORTING_WM_CHECK", {check});
        XSync(wm, False);
    }

    void TearDown() override {
        for (Display *d : {other, app, wm})
            if (d != nullptr)
                XCloseDisplay(d);
        testx::stop_server(server);
        fs::remove(history_path);
    }

    static void set_name(Display *d, Window w, const std::string &name) {
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(name.data()),
                        static_cast<int>(name.size()));
    }

    static void set_window(Display *d, Window w, const char *property,
                           const std::vector<Window> &ids) {
        std::vector<long> items(ids.begin(), ids.end());
        XChangeProperty(d, w, XInternAtom(d, property, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(items.data()),
                        static_cast<int>(items.size()));
    }

    void set_wm_state(Window client, long state) {
        long items[] = {state, 0};
        Atom wm_state = XInternAtom(wm, "WM_STATE", False);
        XChangeProperty(wm, client, wm_state, wm_state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(items), 2);
    }

    // A mapped window of the manager's, named when `name` is not empty.
    Window own_window(const std::string &name, int x, int y, unsigned width, unsigned height,
                      Window parent = 0) {
        Window w = XCreateSimpleWindow(wm, parent != 0 ? parent : root, x, y, width, height, 0,
                                       0, 0);
        if (!name.empty())
            set_name(wm, w, name);
        XMapWindow(wm, w);
        return w;
    }

    Window client(const std::string &name) {
        Window w = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 50, 50, 0, 0, 0);
        set_name(app, w, name);
        XSync(app, False);
        return w;
    }

    // A frame with a named title bar and `depth - 1` windows between it
    // and the clients, which it holds Normal and mapped, bottom first.
    Window frame(const std::vector<Window> &clients, int depth = 1) {
        Window top = own_window("", 10, 10, 100, 100);
        own_window("title bar", 0, 0, 100, 10, top);
        Window holder = top;
        for (int i = 1; i < depth; ++i)
            holder = own_window("", 0, 10, 100, 90, holder);
        for (Window c : clients) {
            XReparentWindow(wm, c, holder, 0, 0);
            XMapWindow(wm, c);
            set_wm_state(c, NormalState);
        }
        XSync(wm, False);
        return top;
    }

    result stowin(const std::vector<std::string> &args) const {
        run_options o;
        o.display = server.display;
        return harness::run(stowin_argv(args), o);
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
    Window a = client("tab a");
    Window b = client("tab b");
    frame({a, b}); // tabbed: two clients in one frame
    Window deep = client("deep");
    frame({deep}, 3);
    Window iconic = client("minimized, kept mapped");
    frame({iconic});
    set_wm_state(iconic, IconicState);
    Window dock = client("dock"); // managed, and left out of the list
    frame({dock});
    Window guard = own_window("guard window", 0, 0, 640, 480);
    XSync(wm, False);
    XSetWindowAttributes override{};
    override.override_redirect = True;
    Window note = XCreateWindow(other, DefaultRootWindow(other), 5, 5, 20, 20, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &override);
    set_name(other, note, "notification");
    XMapWindow(other, note);
    XSync(other, False);
    if (c.client_list)
        set_window(wm, root, "_NET_CLIENT_LIST", {deep, iconic, b, a});
    if (!c.check_confirmed)
        XDeleteProperty(wm, check, XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", False));
    XSync(wm, False);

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
    Window w = named_window("w");
    write_file(history_path, "abc\n");
    const std::vector<std::vector<std::string>> calls = {
        {"help", "x"}, {"hide"},           {"show", "1", "2"}, {"HIDE", hex(w)},
        {"bogus"},     {"list", "extra"},  {"clear", "x"},     {"restore", hex(w)},
        {"hide", hex(w), hex(w)},
    };
    for (const auto &args : calls) {
        result r = run(args);
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size()) + " arguments");
        EXPECT_EQ(r.out, "[stowin] Unknown command. Use 'stowin help' for usage.\n");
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
    Window a = named_window("a");
    Window b = named_window("b");

    result r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(a), IsUnmapped);

    EXPECT_EQ(run({"hide", hex(b)}).out, message(b, added));
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");

    r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, already));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");

    // Put back on screen by someone else, it is hidden afresh: its record
    // moves to the end, as the last hidden.
    XMapWindow(x, a);
    ASSERT_TRUE(mapped(a));
    r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(a), IsUnmapped);
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n" + bare_hex(a) + "\n");
}

TEST_F(Stowin, ShowRemovesFromHistoryAndMaps) {
    Window a = named_window("a");
    Window b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});

    result r = run({"show", hex(a)});
    EXPECT_EQ(r.out, message(a, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n");
}

TEST_F(Stowin, ShowOfAWindowNeverHiddenMapsItAndLeavesTheFile) {
    Window a = make_window("a", std::nullopt, false);
    Window b = named_window("b");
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
    Window root = DefaultRootWindow(x);
    for (const char *command : {"hide", "show"}) {
        for (const std::string &id : {hex(root), std::to_string(root)}) {
            SCOPED_TRACE(std::string(command) + " " + id);
            result r = run({command, id});
            EXPECT_EQ(r.err, "[stowin] Window " + hex(root) + " is the root window\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
    EXPECT_FALSE(fs::exists(history_path));
    int count = 0;
    Atom *properties = XListProperties(x, root, &count);
    for (int i = 0; i < count; ++i)
        EXPECT_NE(properties[i], XInternAtom(x, "_STOWIN_HIDDEN", False));
    if (properties != nullptr)
        XFree(properties);
}

// With no manager, a top-level window is what the listing shows: a window
// inside one stands for it.
TEST_F(Stowin, AWindowInsideATopLevelOneStandsForIt) {
    Window top = named_window("top");
    Window inner = XCreateSimpleWindow(x, top, 0, 0, 20, 20, 0, 0, 0);
    Window innermost = XCreateSimpleWindow(x, inner, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(x, inner);
    XMapWindow(x, innermost);
    XSync(x, False);

    result r = run({"hide", hex(innermost)});
    EXPECT_EQ(r.out, message(top, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(top), IsUnmapped);
    EXPECT_EQ(map_state(inner), IsUnviewable); // still mapped, inside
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
        Window w = named_window("stateful");
        set_atoms(w, "_NET_WM_STATE", c.before);
        ASSERT_EQ(run({"hide", hex(w)}).out, message(w, added));
        EXPECT_EQ(atoms_of(w, "_STOWIN_HIDDEN"), c.kept);
        // No manager here to drop the state: one that did might also have
        // left HIDDEN behind.
        set_atoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
        ASSERT_EQ(run({"show", hex(w)}).out, message(w, removed));
        EXPECT_EQ(atoms_of(w, "_NET_WM_STATE"),
                  c.kept.empty() ? std::nullopt : std::optional(c.kept));
    }

    // A mark left with more than that (by an older version, or by hand)
    // gives back only what may be asked for.
    fs::remove(history_path);
    Window old = make_window("old mark", std::nullopt, false);
    set_atoms(old, "_STOWIN_HIDDEN",
              {"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_FULLSCREEN",
               "_NET_WM_STATE_HIDDEN"});
    write_file(history_path, bare_hex(old) + "\n");
    EXPECT_EQ(run({"restore"}).out, message(old, removed) + restored);
    EXPECT_EQ(atoms_of(old, "_NET_WM_STATE"),
              std::optional(std::vector<std::string>{"_NET_WM_STATE_FULLSCREEN"}));
}

TEST_F(Stowin, IdsConvertInHexDecimalAndOctal) {
    Window w = named_window("w");
    char decimal[32], octal[32], upper[32];
    std::snprintf(decimal, sizeof decimal, "%lu", w);
    std::snprintf(octal, sizeof octal, "0%lo", w);
    std::snprintf(upper, sizeof upper, "0X%lX", w);
    for (std::string form : {hex(w), std::string(decimal), std::string(octal), std::string(upper),
                             " \t" + hex(w)}) {
        SCOPED_TRACE(form);
        result r = run({"hide", form});
        EXPECT_EQ(r.out, message(w, added));
        EXPECT_EQ(map_state(w), IsUnmapped);
        EXPECT_EQ(run({"show", form}).out, message(w, removed));
        EXPECT_TRUE(mapped(w));
    }
}

TEST_F(Stowin, InvalidIdsAreRefusedWithoutTouchingAnything) {
    Window w = named_window("w");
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
    EXPECT_EQ(run({"list"}).out, "[stowin] No hidden windows\n");

    Window a = make_window("net a", "wm a");
    Window b = make_window(std::nullopt, "wm b");
    Window nameless = make_window(std::nullopt, std::nullopt);
    for (Window w : {a, b, nameless})
        run({"hide", hex(w)});

    result r = run({"list"});
    EXPECT_EQ(r.out, window_line(a, "net a") + window_line(b, "wm b") + window_line(nameless, ""));
    EXPECT_EQ(r.status, 0);
}

// The menu recipe: a line's first field is the id, whatever the name holds.
// `sed -n Np` stands in for the menu, choosing line N.
TEST_F(Stowin, ALinesFirstFieldPickedFromAMenuNamesItsWindow) {
    Window a = named_window("0x1 two words");
    Window b = named_window("b\twith a tab");
    Window c = named_window(" c");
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
    Window a = named_window("a");
    Window b = named_window("b");
    Window c = named_window("c");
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
    std::vector<Window> windows = {named_window("a"), named_window("b"), named_window("c")};
    for (Window w : windows)
        run({"hide", hex(w)});

    result r = run({"clear"});
    EXPECT_EQ(r.out, "[stowin] Cleared hidden windows history\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(history_path));
    EXPECT_EQ(fs::file_size(history_path), 0U);
    for (Window w : windows)
        EXPECT_EQ(map_state(w), IsUnmapped);
    EXPECT_EQ(run({"list"}).out, "[stowin] No hidden windows\n");
}

TEST_F(Stowin, RestoreShowsEveryRecordedWindowInOrder) {
    Window a = named_window("a");
    Window b = named_window("b");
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
    Window gone = dead_window();
    result r = run({"hide", hex(gone)});
    EXPECT_EQ(r.err, missing(gone));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(history_path));
}

// The id may name a window hidden on another display: its record stays.
TEST_F(Stowin, ShowOfAMissingWindowKeepsItsRecord) {
    Window a = named_window("a");
    Window gone = dead_window();
    const std::string file = bare_hex(gone) + "\n" + bare_hex(a) + "\n";
    write_file(history_path, file);

    result r = run({"show", hex(gone)});
    EXPECT_EQ(r.err, missing(gone));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(history_path), file);
}

TEST_F(Stowin, ListShowsADeadIdWithAnEmptyName) {
    Window a = named_window("a");
    run({"hide", hex(a)});
    Window gone = dead_window();
    write_file(history_path, bare_hex(gone) + "\n" + bare_hex(a) + "\n");

    result r = run({"list"});
    EXPECT_EQ(r.out, window_line(gone, "") + window_line(a, "a"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, RestoreGoesOnPastAMissingWindow) {
    Window a = named_window("a");
    Window b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    Window gone = dead_window();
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
    Window a = named_window("a");
    Window b = named_window("b");
    Window c = named_window("c");
    for (Window w : {a, b, c})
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
    for (Window w : {a, b, c})
        EXPECT_TRUE(mapped(w));
    EXPECT_EQ(run({"list"}).out, "[stowin] No hidden windows\n");
    EXPECT_EQ(run({"show", "last"}).out, "[stowin] No hidden windows\n");
}

// A window put back on screen by someone else is no longer hidden: the
// next change drops its record and mark, and `show last` passes it by.
TEST_F(Stowin, AWindowShownBySomeoneElseIsNoLongerHidden) {
    auto marked = [&](Window w) { return atoms_of(w, "_STOWIN_HIDDEN").has_value(); };
    for (const char *command : {"show last", "restore"}) {
        SCOPED_TRACE(command);
        Window a = named_window("a");
        Window b = named_window("b");
        run({"hide", hex(a)});
        run({"hide", hex(b)});
        XMapWindow(x, b);
        ASSERT_TRUE(mapped(b));

        result r = std::string(command) == "restore" ? run({"restore"}) : run({"show", "last"});
        EXPECT_EQ(r.out, message(a, removed) + (std::string(command) == "restore" ? restored : ""));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(mapped(a));
        EXPECT_TRUE(mapped(b));
        EXPECT_EQ(read_file(history_path), "");
        EXPECT_FALSE(marked(a));
        EXPECT_FALSE(marked(b));
        EXPECT_EQ(run({"show", "last"}).out, "[stowin] No hidden windows\n");
    }
}

// Records of windows that carry no mark here belong to another display.
TEST_F(Stowin, RecordsWithoutTheMarkHereAreLeftForTheirOwnDisplay) {
    Window a = named_window("a");
    Window unmarked = make_window("other display's id", std::nullopt, false);
    Window gone = dead_window();
    run({"hide", hex(a)});
    const std::string file = bare_hex(a) + "\n" + bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n";
    write_file(history_path, file);

    // show last passes over them to the last record hidden here.
    result r = run({"show", "last"});
    EXPECT_EQ(r.out, message(a, removed));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");
    r = run({"show", "last"});
    EXPECT_EQ(r.out, "[stowin] No hidden windows\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(map_state(unmarked), IsUnmapped);
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");

    // show of such an id maps this display's window and keeps the record.
    r = run({"show", hex(unmarked)});
    EXPECT_EQ(r.out, message(unmarked, not_hidden));
    EXPECT_TRUE(mapped(unmarked));
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");

    // hide of it here is a first hide, and the file keeps its one line.
    r = run({"hide", hex(unmarked)});
    EXPECT_EQ(r.out, message(unmarked, added));
    EXPECT_EQ(map_state(unmarked), IsUnmapped);
    EXPECT_EQ(read_file(history_path), bare_hex(unmarked) + "\n" + bare_hex(gone) + "\n");
    EXPECT_EQ(run({"hide", hex(unmarked)}).out, message(unmarked, already));
    EXPECT_EQ(run({"show", hex(unmarked)}).out, message(unmarked, removed));
    EXPECT_EQ(read_file(history_path), bare_hex(gone) + "\n");
}

// Clear takes the marks off too: the windows stay hidden, and are no longer
// listed, even when the history had lost them.
TEST_F(Stowin, ClearUnmarksTheHiddenWindows) {
    Window a = named_window("a");
    Window b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    write_file(history_path, bare_hex(a) + "\n");
    EXPECT_EQ(run({"clear"}).out, "[stowin] Cleared hidden windows history\n");
    EXPECT_EQ(run({"list"}).out, "[stowin] No hidden windows\n");
    EXPECT_EQ(run({"restore"}).out, restored);
    EXPECT_EQ(map_state(a), IsUnmapped);
    EXPECT_EQ(map_state(b), IsUnmapped);
}

// ---- The history file's safety --------------------------------------------

TEST_F(Stowin, NewHistoryFileIsPrivate) {
    Window a = named_window("a");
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
void expect_untrusted_history(Stowin &t, Window a, const std::string &why,
                              const std::function<void()> &check_unchanged) {
    const std::string failure = "[stowin] History file " + history_path + " is not usable: " +
                                why + "; XDG_RUNTIME_DIR is not set\n";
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
    EXPECT_EQ(t.map_state(a), IsUnmapped);
    EXPECT_EQ(read_file(moved), bare_hex(a) + "\n");
    EXPECT_EQ(t.run({"list"}, own).out, window_line(a, "a"));
    EXPECT_EQ(t.run({"restore"}, own).out, message(a, removed) + restored);
    EXPECT_EQ(read_file(moved), "");
    EXPECT_TRUE(t.mapped(a));
    check_unchanged();
}

TEST_F(Stowin, NeverFollowsALinkAtTheHistoryPath) {
    Window a = named_window("a");
    Window b = named_window("b");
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
    Window a = named_window("a");
    Window b = named_window("b");
    const std::string content = bare_hex(b) + "\n";
    write_file(history_path, content);
    ASSERT_EQ(chown(history_path.c_str(), 65534, 65534), 0);

    expect_untrusted_history(*this, a, "owned by another user",
                             [&] { EXPECT_EQ(read_file(history_path), content); });
    EXPECT_TRUE(mapped(b));
}

TEST_F(Stowin, IgnoresAHardLinkAtTheHistoryPath) {
    Window a = named_window("a");
    const std::string victim = history_path + ".victim";
    const std::string content = "abc\n";
    write_file(victim, content);
    ASSERT_EQ(link(victim.c_str(), history_path.c_str()), 0);
    expect_untrusted_history(*this, a, "has other hard links",
                             [&] { EXPECT_EQ(read_file(victim), content); });
    fs::remove(victim);
}

TEST_F(Stowin, IgnoresAHistoryPathThatIsNotARegularFile) {
    Window a = named_window("a");
    ASSERT_EQ(mkfifo(history_path.c_str(), 0600), 0);
    expect_untrusted_history(*this, a, "not a regular file", [&] {
        EXPECT_TRUE(fs::is_fifo(history_path));
    });
}

// The refusal of the shared path also says why the runtime directory was
// not used instead.
TEST_F(Stowin, ARefusalSaysWhyTheRuntimeDirectoryWasNotUsed) {
    Window a = named_window("a");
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
        EXPECT_EQ(r.err, "[stowin] History file " + history_path +
                             " is not usable: a symbolic link; " + why + "\n");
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
    Window a = named_window("a");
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
        EXPECT_FALSE(atoms_of(a, "_STOWIN_HIDDEN").has_value());
        EXPECT_FALSE(fs::exists(p.file));
    }
    fs::remove(history_path);
}

// ---- Failed writes --------------------------------------------------------

TEST_F(Stowin, AFailedWriteIsReportedAndNoWindowIsLost) {
    Window a = named_window("a");
    Window b = named_window("b");
    Window c = named_window("c");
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
    EXPECT_EQ(map_state(a), IsUnmapped);
    EXPECT_EQ(map_state(b), IsUnmapped);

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
    Window a = named_window("a");
    Window b = named_window("b");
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
    std::vector<Window> windows;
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
    for (Window w : windows)
        expected.push_back(bare_hex(w));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
    for (Window w : windows)
        EXPECT_EQ(map_state(w), IsUnmapped);
}

} // namespace
