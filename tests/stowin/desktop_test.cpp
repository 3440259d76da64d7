// SPDX-License-Identifier: MIT
// Runs the built stowin on real desktops: a private Xvfb per window manager,
// the manager itself and real X clients, checked with xdotool, xprop and
// wmctrl and through the protocol.

// gtest first: Xlib defines macros such as None and Bool that break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

const std::string history_path = STOWIN_HISTORY;

constexpr long withdrawn_state = 0;
constexpr long normal_state = 1;
constexpr long iconic_state = 3;

// Polls until `done` holds, for at most `seconds`; X state settles
// asynchronously, so a fixed sleep would be either slow or flaky.
bool eventually(const std::function<bool()> &done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string window_line(Window w, const std::string &name) { return hex(w) + " \t" + name + "\n"; }
std::string message(Window w, const char *ending) { return "[stowin] Window " + hex(w) + ending; }
const char *const added = " added to history and hidden\n";
const char *const removed = " removed from history and shown\n";
const char *const restored = "[stowin] Restored all hidden windows and cleared history\n";

struct listed {
    Window id;
    std::string name;
};

// Splits a listing into its lines; a line that does not parse fails the test.
std::vector<listed> parse_listing(const std::string &text) {
    std::vector<listed> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find(" \t");
        EXPECT_TRUE(line.rfind("0x", 0) == 0 && tab != std::string::npos) << "bad line: " << line;
        if (tab == std::string::npos)
            continue;
        lines.push_back({std::stoul(line.substr(0, tab), nullptr, 16), line.substr(tab + 2)});
    }
    return lines;
}

// ---- X queries through the test's own connection ----------------------------

// Managers make and destroy short-lived windows of their own, so a window
// may vanish between the moment the test hears of it and its next request
// on it: that error is no fault, and the request's reply is simply missing.
XErrorHandler default_error_handler = nullptr;

int ignore_vanished_windows(Display *x, XErrorEvent *e) {
    if (e->error_code == BadWindow || e->error_code == BadMatch || e->error_code == BadDrawable)
        return 0;
    return default_error_handler(x, e);
}

[[maybe_unused]] const bool error_handler_installed = [] {
    default_error_handler = XSetErrorHandler(ignore_vanished_windows);
    return true;
}();

std::optional<std::vector<long>> long_property(Display *x, Window w, const char *name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &items, &after, &data) != Success ||
        type == 0) {
        if (data != nullptr)
            XFree(data);
        return std::nullopt;
    }
    std::vector<long> values;
    if (format == 32)
        values.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + items);
    XFree(data);
    return values;
}

std::optional<long> wm_state(Display *x, Window w) {
    auto v = long_property(x, w, "WM_STATE");
    if (!v || v->empty())
        return std::nullopt;
    return v->front();
}

int map_state(Display *x, Window w) {
    XWindowAttributes a;
    XSync(x, False);
    return XGetWindowAttributes(x, w, &a) != 0 ? a.map_state : -1;
}

bool viewable(Display *x, Window w) { return map_state(x, w) == IsViewable; }

std::vector<Window> children(Display *x, Window w) {
    Window root = 0;
    Window parent = 0;
    Window *kids = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, w, &root, &parent, &kids, &count) == 0)
        return {};
    std::vector<Window> out(kids, kids + count);
    if (kids != nullptr)
        XFree(kids);
    return out;
}

// The root's child that holds `w`: its frame under a reparenting manager,
// `w` itself otherwise.
Window top_level(Display *x, Window w) {
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window *kids = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, w, &root, &parent, &kids, &count) == 0)
            return 0;
        if (kids != nullptr)
            XFree(kids);
        if (parent == root)
            return w;
        w = parent;
    }
}

std::optional<std::string> text_property(Display *x, Window w, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(x, w, name, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success ||
        type == 0 || format != 8) {
        if (data != nullptr)
            XFree(data);
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char *>(data), items);
    XFree(data);
    return text;
}

// Every window at or under `w` named `title`, in _NET_WM_NAME or WM_NAME,
// walked through the test's own connection: a window that goes meanwhile
// only drops out of the walk.
void named_windows(Display *x, Window w, Atom net_wm_name, const std::string &title,
                   std::vector<Window> &found) {
    if (text_property(x, w, net_wm_name) == title || text_property(x, w, XA_WM_NAME) == title)
        found.push_back(w);
    for (Window child : children(x, w))
        named_windows(x, child, net_wm_name, title, found);
}

// ---- Desktops -------------------------------------------------------------

struct manager_row {
    std::string name;
    std::vector<std::string> command; // empty: no manager at all
    bool sets_check;                  // sets _NET_SUPPORTING_WM_CHECK
    bool frames;                      // reparents clients into frames
    bool minimizes = true;            // honours a client's request to be iconified
};

// i3 reads its configuration from the scratch home: one that starts no bar.
const char *const i3_with_a_bare_config =
    "mkdir -p \"$HOME/.config/i3\" && "
    "printf '# i3 config file (v4)\\nfont pango:monospace 8\\n' >\"$HOME/.config/i3/config\" && "
    "exec i3";

const std::vector<manager_row> &managers() {
    static const std::vector<manager_row> rows = {
        {"none", {}, false, false, false},
        {"dwm", {"dwm"}, true, false, false},
        {"openbox", {"openbox"}, true, true},
        {"twm", {"twm"}, false, true},
        {"fluxbox", {"fluxbox"}, true, true},
        {"icewm", {"icewm"}, true, true},
        // A bus of its own, inside the test's process group: with none,
        // xfwm4 and awesome start one that outlives the test.
        {"xfwm4", {"dbus-run-session", "xfwm4"}, true, true},
        // Keeps a minimized client mapped, Iconic.
        {"mutter", {"dbus-run-session", "mutter", "--x11", "--replace"}, true, true},
        // Its compositing would only load the machine.
        {"kwin_x11", {"env", "KWIN_COMPOSE=N", "dbus-run-session", "kwin_x11"}, true, true},
        {"i3", {"sh", "-c", i3_with_a_bare_config}, true, true, false},
        // Leaves _NET_WM_STATE_HIDDEN on a client it lets go of.
        {"awesome", {"dbus-run-session", "awesome"}, true, true},
        // Unmaps the frames of clients on a desktop out of view, and
        // ignores their unmaps and maps there.
        {"jwm", {"jwm"}, true, true},
    };
    return rows;
}

// The manager's program, named as its row, is on PATH (no manager needs
// none). A row whose manager is missing skips, and ctest shows the program
// as skipped.
bool installed(const manager_row &row) {
    if (row.command.empty())
        return true;
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / row.name).c_str(), X_OK) == 0)
            return true;
    return false;
}

const manager_row &manager(const std::string &name) {
    for (const auto &row : managers())
        if (row.name == name)
            return row;
    throw std::runtime_error("no manager row " + name);
}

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

// One Xvfb with a manager on it (or none) and the clients opened there. The
// manager and clients get a scratch HOME and XDG directories, so that none
// reads or writes the user's own configuration.
class desktop {
public:
    const manager_row &row;
    testx::server server;
    Display *x = nullptr;
    fs::path home;

    explicit desktop(const manager_row &r) : row(r) {
        char dir[] = "/tmp/stowin-desktop-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        home = dir;
        for (const char *sub : {".config", ".local/share", ".cache", ".local/state", "run"})
            fs::create_directories(home / sub);
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        server = testx::start_server();
        x = XOpenDisplay(server.display.c_str());
        if (x == nullptr)
            throw std::runtime_error("cannot open " + server.display);
        if (!row.command.empty() && installed(row))
            manager_pid = start(row.command, "manager.log");
    }

    ~desktop() {
        for (pid_t pid : clients)
            end(pid);
        if (manager_pid > 0)
            end(manager_pid);
        if (x != nullptr)
            XCloseDisplay(x);
        testx::stop_server(server);
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    desktop(const desktop &) = delete;
    desktop &operator=(const desktop &) = delete;

    run_options on() const {
        run_options o;
        o.display = server.display;
        return o;
    }

    result stowin(const std::vector<std::string> &args) const {
        return harness::run(stowin_argv(args), on());
    }

    result tool(const std::vector<std::string> &argv) const { return harness::run(argv, on()); }

    // The manager has taken the root: it redirects the root's substructure,
    // and has set its EWMH check window when it sets one at all.
    bool wait_manager() {
        if (row.command.empty())
            return true;
        Window root = DefaultRootWindow(x);
        bool took_root = eventually([&] {
            XWindowAttributes a;
            if (XGetWindowAttributes(x, root, &a) == 0 ||
                (a.all_event_masks & SubstructureRedirectMask) == 0)
                return false;
            return !row.sets_check || long_property(x, root, "_NET_SUPPORTING_WM_CHECK");
        }, 30);
        if (!took_root)
            return false;
        // Openbox takes the root before it handles map requests, and drops
        // one that comes in between: a probe window shows when it is ready.
        for (int attempt = 0; attempt < 10; ++attempt) {
            Window probe = XCreateSimpleWindow(x, root, 0, 0, 10, 10, 0, 0, 0);
            XSizeHints hints{};
            hints.flags = USPosition; // twm would have it placed by hand
            XSetWMNormalHints(x, probe, &hints);
            XMapWindow(x, probe);
            bool managed = eventually([&] { return wm_state(x, probe) == normal_state; }, 3);
            XDestroyWindow(x, probe);
            XSync(x, False);
            if (managed)
                return settle();
        }
        return false;
    }

    void open(const std::vector<std::string> &argv) { clients.push_back(start(argv, "")); }

    // The one window with exactly this title, once it is managed; 0 when
    // that never comes. Asked of the server directly, so that windows the
    // manager makes and destroys meanwhile do not spoil the search.
    Window wait_managed(const std::string &title) {
        std::vector<Window> found;
        bool one = eventually([&] {
            found.clear();
            named_windows(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WM_NAME", False), title,
                          found);
            // Met twice if a manager reparented it while the walk went on.
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            return found.size() == 1 && managed_now(found[0]);
        }, 15);
        std::string ids;
        for (Window w : found)
            ids += " " + hex(w);
        EXPECT_TRUE(one) << title << " never managed, or not alone; windows so named:" << ids;
        return one ? found[0] : 0;
    }

    bool managed(Window w) {
        return eventually([&] { return managed_now(w); }) && settle();
    }

    // Found as xdotool sees a visible window: mapped, and all its ancestors.
    bool xdotool_finds_visible(const std::string &title, Window w) {
        result r = xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        return r.status == 0 && r.out == std::to_string(w) + "\n";
    }

    // xdotool walks the tree with the default error handler, so a window
    // destroyed under it ends the run: such a run is made again.
    result xdotool(const std::vector<std::string> &args) const {
        std::vector<std::string> argv{"timeout", "15", "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        result r;
        for (int attempt = 0; attempt < 20; ++attempt) {
            r = tool(argv);
            bool vanished = r.err.find("X Error of failed request") != std::string::npos &&
                            (r.err.find("BadWindow") != std::string::npos ||
                             r.err.find("BadMatch") != std::string::npos ||
                             r.err.find("BadDrawable") != std::string::npos);
            if (r.status == 0 || !vanished)
                break;
        }
        return r;
    }

    bool gone(Window w) {
        return eventually([&] { return !viewable(x, w); }, 5) && settle();
    }

    // A round trip through the manager. It handles its events in order, and
    // passes a configure request for a window it does not manage on to the
    // server, so once that window has its new size it has handled all that
    // came before. Twice, so that what that handling set off (a frame
    // unmapped, the focus moved) has been handled too.
    bool settle() {
        if (barrier == 0)
            barrier = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
        for (int round = 0; round < 2; ++round) {
            unsigned int width = ++barrier_resizes % 2 == 0 ? 10 : 11;
            XResizeWindow(x, barrier, width, 10);
            XSync(x, False);
            bool passed = eventually([&] {
                Window root = 0;
                int px = 0;
                int py = 0;
                unsigned int w = 0;
                unsigned int h = 0;
                unsigned int border = 0;
                unsigned int depth = 0;
                return XGetGeometry(x, barrier, &root, &px, &py, &w, &h, &border, &depth) != 0 &&
                       w == width;
            });
            if (!passed)
                return false;
        }
        return true;
    }

private:
    pid_t manager_pid = -1;
    std::vector<pid_t> clients;
    Window barrier = 0; // never mapped, so never managed
    unsigned int barrier_resizes = 0;

    // Mapped, with WM_STATE Normal under a manager, and in _NET_CLIENT_LIST
    // under those here that set the EWMH check, since they all keep one.
    bool managed_now(Window w) {
        if (!viewable(x, w))
            return false;
        if (row.command.empty())
            return true;
        if (wm_state(x, w) != normal_state)
            return false;
        if (!row.sets_check)
            return true;
        auto list = long_property(x, DefaultRootWindow(x), "_NET_CLIENT_LIST");
        return list && std::find(list->begin(), list->end(), static_cast<long>(w)) != list->end();
    }

    // Its output goes to a file in the scratch home: a manager's chatter
    // must neither fill a pipe nor reach the test log.
    pid_t start(const std::vector<std::string> &argv, const std::string &log) {
        // A session of its own, so that it ends with whatever it started
        // (a session bus, the services the bus started).
        std::vector<std::string> full{"setsid",
                                      "env",
                                      "HOME=" + home.string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                      "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                      "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                      "sh",
                                      "-c",
                                      "exec \"$0\" \"$@\" >>\"$HOME/" +
                                          (log.empty() ? std::string("clients.log") : log) +
                                          "\" 2>&1"};
        full.insert(full.end(), argv.begin(), argv.end());
        child c = spawn(full, on());
        close(c.out);
        close(c.err);
        return c.pid;
    }

    // SIGKILL: fluxbox can deadlock in its own SIGTERM handler.
    static void end(pid_t pid) {
        kill(-pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
};

struct opened {
    std::string title;
    Window id = 0;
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

std::string ids_text(const std::vector<Window> &ids) {
    std::string text;
    for (Window w : ids)
        text += (text.empty() ? "" : " ") + hex(w);
    return "[" + text + "]";
}

// The clients in the server's stacking order, bottom first: the order of
// their top-level windows among the root's children. Not the manager's
// _NET_CLIENT_LIST_STACKING: fluxbox's can stay out of step with the server.
std::vector<Window> read_stacking(desktop &d, const std::vector<opened> &clients) {
    std::vector<std::pair<Window, Window>> tops; // top-level, client
    for (const auto &c : clients)
        tops.emplace_back(top_level(d.x, c.id), c.id);
    std::vector<Window> order;
    for (Window top : children(d.x, DefaultRootWindow(d.x)))
        for (const auto &[t, client] : tops)
            if (t == top)
                order.push_back(client);
    return order;
}

// The clients' stacking once it holds still: a manager may restack after
// it has managed the last one. Each reading follows a round trip through
// the manager, and two in a row must be equal, with every client in place.
std::vector<Window> steady_stacking(desktop &d, const std::vector<opened> &clients) {
    std::optional<std::vector<Window>> last;
    std::vector<Window> now;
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
bool managed_by(Display *x, Window w) {
    if (auto list = long_property(x, DefaultRootWindow(x), "_NET_CLIENT_LIST"))
        return std::find(list->begin(), list->end(), static_cast<long>(w)) != list->end();
    auto state = wm_state(x, w);
    return state && *state != withdrawn_state;
}

// The atom names in a window's _NET_WM_STATE, as xprop prints them.
std::vector<std::string> net_wm_state(const desktop &d, Window w) {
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

// The rows' servers and managers start at once when the first row runs;
// each row then finds its own ready (or nearly so) and ends it.
class Desktops : public ::testing::TestWithParam<std::string> {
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
        if (!installed(manager(GetParam())))
            GTEST_SKIP() << GetParam() << " is not installed";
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

TEST_P(Desktops, ListsHidesShowsAndRestoresManagedClients) {
    std::vector<opened> clients = open_clients(*d);
    for (const auto &c : clients)
        ASSERT_NE(c.id, 0U);
    Display *x = d->x;

    // Each client once, under its own id and name, in stacking order.
    std::vector<Window> order = steady_stacking(*d, clients);
    result r = d->stowin({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<listed> lines = parse_listing(r.out);
    std::vector<Window> seen;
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
    EXPECT_EQ(seen, order) << r.out << "stacked now " << ids_text(read_stacking(*d, clients));
    // And nothing else: none of the manager's own windows (its check
    // window, guard and input windows, panels drawn by itself).
    EXPECT_EQ(lines.size(), clients.size()) << r.out;
    if (d->row.sets_check) {
        auto check = long_property(x, DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK");
        ASSERT_TRUE(check && !check->empty());
        EXPECT_EQ(r.out.find(hex(static_cast<Window>(check->front())) + " "), std::string::npos)
            << r.out;
    }

    // Hide and show one: it comes back managed.
    const opened &logo = clients[3];
    r = d->stowin({"hide", hex(logo.id)});
    EXPECT_EQ(r.out, message(logo.id, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d->gone(logo.id));
    EXPECT_EQ(read_file(history_path), bare_hex(logo.id) + "\n");
    r = d->stowin({"show", hex(logo.id)});
    EXPECT_EQ(r.out, message(logo.id, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d->managed(logo.id));
    EXPECT_TRUE(d->xdotool_finds_visible(logo.title, logo.id));
    EXPECT_EQ(read_file(history_path), "");

    // Hide two, restore both.
    const opened &eyes = clients[2];
    const opened &clock = clients[1];
    EXPECT_EQ(d->stowin({"hide", hex(eyes.id)}).out, message(eyes.id, added));
    EXPECT_EQ(d->stowin({"hide", hex(clock.id)}).out, message(clock.id, added));
    EXPECT_TRUE(d->gone(eyes.id));
    EXPECT_TRUE(d->gone(clock.id));
    r = d->stowin({"restore"});
    EXPECT_EQ(r.out, message(eyes.id, removed) + message(clock.id, removed) + restored);
    EXPECT_EQ(r.status, 0);
    for (const opened *c : {&eyes, &clock}) {
        EXPECT_TRUE(d->managed(c->id)) << c->title;
        EXPECT_TRUE(d->xdotool_finds_visible(c->title, c->id)) << c->title;
    }

    // The root window is neither hidden nor shown.
    Window root = DefaultRootWindow(x);
    for (const char *command : {"hide", "show"}) {
        r = d->stowin({command, hex(root)});
        EXPECT_EQ(r.err, "[stowin] Window " + hex(root) + " is the root window\n") << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.status, 1) << command;
    }
    EXPECT_EQ(read_file(history_path), "");
    for (const auto &c : clients)
        EXPECT_TRUE(viewable(x, c.id)) << c.title;

    // A window inside a client (the terminal's text area) stands for the
    // client, under its own id.
    const opened &term = clients[0];
    std::vector<Window> inside = children(x, term.id);
    ASSERT_FALSE(inside.empty());
    r = d->stowin({"hide", hex(inside[0])});
    EXPECT_EQ(r.out, message(term.id, added)) << r.err;
    EXPECT_TRUE(d->gone(term.id));
    EXPECT_EQ(read_file(history_path), bare_hex(term.id) + "\n");
    EXPECT_EQ(d->stowin({}).out.find(hex(term.id) + " "), std::string::npos);
    r = d->stowin({"show", hex(inside[0])});
    EXPECT_EQ(r.out, message(term.id, removed)) << r.err;
    EXPECT_TRUE(d->managed(term.id));
    EXPECT_TRUE(d->xdotool_finds_visible(term.title, term.id));
    EXPECT_EQ(read_file(history_path), "");

    // Minimized, then hidden, then shown: it comes back on screen, not
    // minimized again, though some managers keep a minimized client mapped
    // (Iconic) and some leave _NET_WM_STATE_HIDDEN on one they let go of.
    // (kwin will not minimize xeyes or xclock; xlogo it will.)
    if (d->row.minimizes) {
        ASSERT_EQ(d->xdotool({"windowminimize", "--sync", std::to_string(logo.id)}).status, 0);
        ASSERT_TRUE(eventually([&] { return wm_state(x, logo.id) == iconic_state; }));
        ASSERT_TRUE(d->settle());
        r = d->stowin({});
        EXPECT_EQ(r.out.find(hex(logo.id) + " "), std::string::npos) << "minimized: " << r.out;
        r = d->stowin({"hide", hex(logo.id)});
        EXPECT_EQ(r.out, message(logo.id, added)) << r.err;
        EXPECT_TRUE(eventually([&] { return !managed_by(x, logo.id); })) << "still managed";
        EXPECT_TRUE(d->settle());
        r = d->stowin({"show", hex(logo.id)});
        EXPECT_EQ(r.out, message(logo.id, removed)) << r.err;
        EXPECT_TRUE(d->managed(logo.id));
        EXPECT_TRUE(d->xdotool_finds_visible(logo.title, logo.id));
        EXPECT_EQ(wm_state(x, logo.id), normal_state);
        std::vector<std::string> state = net_wm_state(*d, logo.id);
        EXPECT_FALSE(holds(state, {"_NET_WM_STATE_HIDDEN"})) << ::testing::PrintToString(state);
        EXPECT_EQ(parse_listing(d->stowin({}).out).size(), clients.size());
    }

    // A frame's id stands for the client inside it.
    Window frame = top_level(x, term.id);
    EXPECT_EQ(frame != term.id, d->row.frames) << "frame " << hex(frame);
    if (!d->row.frames)
        return;
    r = d->stowin({"hide", hex(frame)});
    EXPECT_EQ(r.out, message(term.id, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(history_path), bare_hex(term.id) + "\n");
    EXPECT_TRUE(d->gone(term.id));
    r = d->stowin({"restore"});
    EXPECT_EQ(r.out, message(term.id, removed) + restored);
    EXPECT_TRUE(d->managed(term.id));
    EXPECT_TRUE(d->xdotool_finds_visible(term.title, term.id));

    if (!d->row.minimizes)
        return;
    // Minimized, the client is unmapped by its manager, and often its frame
    // too: the frame still stands for the client, and hiding withdraws the
    // client, so that the manager lets go of it rather than keep it iconic.
    ASSERT_EQ(d->xdotool({"windowminimize", "--sync", std::to_string(term.id)}).status, 0);
    ASSERT_TRUE(eventually([&] { return wm_state(x, term.id) == iconic_state; }));
    ASSERT_TRUE(d->settle());
    // Managed afresh after the restore, the client has a new frame.
    frame = top_level(x, term.id);
    r = d->stowin({"hide", hex(frame)});
    EXPECT_EQ(r.out, message(term.id, added)) << r.err;
    EXPECT_EQ(read_file(history_path), bare_hex(term.id) + "\n");
    EXPECT_TRUE(eventually([&] { return !managed_by(x, term.id); })) << "still managed";
    EXPECT_TRUE(d->settle());
    r = d->stowin({"restore"});
    EXPECT_EQ(r.out, message(term.id, removed) + restored);
    EXPECT_TRUE(d->managed(term.id));
}

INSTANTIATE_TEST_SUITE_P(Managers, Desktops,
                         ::testing::Values("none", "dwm", "openbox", "twm", "fluxbox", "icewm",
                                           "xfwm4", "mutter", "kwin_x11", "i3", "awesome"),
                         [](const auto &info) { return info.param; });

// ---- Names, the focus and the last hidden, on the plain server ------------

class Plain : public ::testing::Test {
public:
    Display *x = nullptr;
    std::vector<Window> created;

    void SetUp() override {
        x = XOpenDisplay(testx::xvfb_display().c_str());
        ASSERT_NE(x, nullptr);
        clear_history();
    }
    void TearDown() override {
        for (Window w : created)
            XDestroyWindow(x, w);
        XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
        XCloseDisplay(x);
        clear_history();
    }

    result stowin(const std::vector<std::string> &args) {
        run_options o;
        o.display = testx::xvfb_display();
        return harness::run(stowin_argv(args), o);
    }

    Window window(const std::string &name, Window parent = 0) {
        Window w = XCreateSimpleWindow(x, parent != 0 ? parent : DefaultRootWindow(x), 0, 0, 40,
                                       40, 0, 0, 0);
        XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False),
                        XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(name.data()),
                        static_cast<int>(name.size()));
        XMapWindow(x, w);
        XSync(x, False);
        if (parent == 0)
            created.push_back(w);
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
    std::vector<Window> ids;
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
    Window a = window("a");
    Window b = window("b");
    Window inner = window("inner", b);
    run_options o;
    o.display = testx::xvfb_display();

    ASSERT_EQ(harness::run({"xdotool", "windowfocus", "--sync", std::to_string(a)}, o).status, 0);
    result r = stowin({"hide", "active"});
    EXPECT_EQ(r.out, message(a, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(x, a), IsUnmapped);

    ASSERT_EQ(harness::run({"xdotool", "windowfocus", "--sync", std::to_string(inner)}, o).status,
              0);
    r = stowin({"hide", "active"});
    EXPECT_EQ(r.out, message(b, added));
    EXPECT_EQ(map_state(x, b), IsUnmapped);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");
}

TEST_F(Plain, HideActiveWithNoFocusedClientFails) {
    Window a = window("a");
    for (Window focus : {static_cast<Window>(PointerRoot), static_cast<Window>(None),
                         DefaultRootWindow(x)}) {
        SCOPED_TRACE("focus " + hex(focus));
        XSetInputFocus(x, focus, RevertToPointerRoot, CurrentTime);
        XSync(x, False);
        result r = stowin({"hide", "active"});
        EXPECT_EQ(r.err, "[stowin] No active window\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(viewable(x, a));
    EXPECT_FALSE(fs::exists(history_path));
}

TEST_F(Plain, ShowLastShowsTheMostRecentlyHidden) {
    Window a = window("a");
    Window b = window("b");
    stowin({"hide", hex(a)});
    stowin({"hide", hex(b)});

    result r = stowin({"show", "last"});
    EXPECT_EQ(r.out, message(b, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(viewable(x, b));
    EXPECT_EQ(map_state(x, a), IsUnmapped);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n");
    EXPECT_EQ(stowin({"show", "last"}).out, message(a, removed));
    EXPECT_TRUE(viewable(x, a));

    // A last id without the mark is a window this tool did not hide here:
    // its record is left for its own display, and nothing is mapped.
    Window other = window("other");
    XUnmapWindow(x, other);
    write_file(history_path, bare_hex(other) + "\n");
    r = stowin({"show", "last"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[stowin] No hidden windows\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(map_state(x, other), IsUnmapped);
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
            EXPECT_TRUE(eventually([&] {
                auto active = long_property(d.x, DefaultRootWindow(d.x), "_NET_ACTIVE_WINDOW");
                return active && !active->empty() &&
                       static_cast<Window>(active->front()) == logo.id;
            }));
        }
        result r = d.stowin({"hide", "active"});
        EXPECT_EQ(r.out, message(logo.id, added));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(d.gone(logo.id));

        // The terminal's inner window holds the focus.
        std::vector<Window> inner = children(d.x, term.id);
        ASSERT_FALSE(inner.empty());
        ASSERT_EQ(d.xdotool({"windowfocus", "--sync", std::to_string(inner[0])}).status, 0);
        ASSERT_TRUE(d.settle());
        if (d.row.sets_check) {
            EXPECT_TRUE(eventually([&] {
                auto active = long_property(d.x, DefaultRootWindow(d.x), "_NET_ACTIVE_WINDOW");
                return active && !active->empty() &&
                       static_cast<Window>(active->front()) == term.id;
            }));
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

class KeptState : public ::testing::TestWithParam<kept_state> {};

TEST_P(KeptState, ComesBackAfterHideAndShow) {
    const kept_state &s = GetParam();
    if (!installed(manager(s.manager)))
        GTEST_SKIP() << s.manager << " is not installed";
    clear_history();
    desktop d(manager(s.manager));
    ASSERT_TRUE(d.wait_manager());
    const std::string title = "kept-" + s.manager;
    d.open({"xlogo", "-geometry", "100x100+50+50", "-title", title});
    Window w = d.wait_managed(title);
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
};

void PrintTo(const away_case &c, std::ostream *os) { *os << c.manager; }

class OtherDesktop : public ::testing::TestWithParam<away_case> {};

std::optional<long> current_desktop(Display *x) {
    auto v = long_property(x, DefaultRootWindow(x), "_NET_CURRENT_DESKTOP");
    return v && !v->empty() ? std::optional<long>(v->front()) : std::nullopt;
}

// A client sent to a desktop out of view is hidden there, so that its
// manager lets go of it, and shown onto the desktop in view, whatever the
// manager does with the clients of desktops out of view.
TEST_P(OtherDesktop, HidesAndShowsAClientOnADesktopOutOfView) {
    const away_case &c = GetParam();
    if (!installed(manager(c.manager)))
        GTEST_SKIP() << c.manager << " is not installed";
    clear_history();
    desktop d(manager(c.manager));
    ASSERT_TRUE(d.wait_manager());
    Display *x = d.x;
    if (!c.prepare.empty()) {
        ASSERT_EQ(d.tool(c.prepare).status, 0);
        ASSERT_TRUE(eventually([&] {
            auto n = long_property(x, DefaultRootWindow(x), "_NET_NUMBER_OF_DESKTOPS");
            return n && !n->empty() && n->front() >= 2;
        })) << "no second desktop";
    }
    const std::string title = "away-" + c.manager;
    d.open({"xlogo", "-geometry", "100x100+50+50", "-title", title});
    Window w = d.wait_managed(title);
    ASSERT_NE(w, 0U);
    std::optional<long> in_view = current_desktop(x);
    ASSERT_TRUE(in_view);

    std::vector<std::string> move;
    for (std::string arg : c.move) {
        if (auto at = arg.find("%w"); at != std::string::npos)
            arg.replace(at, 2, hex(w));
        move.push_back(arg);
    }
    result moved = d.tool(move);
    ASSERT_EQ(moved.status, 0) << moved.out << moved.err;
    // mutter keeps it mapped and has the compositor hide it.
    ASSERT_TRUE(eventually([&] {
        auto on = long_property(x, w, "_NET_WM_DESKTOP");
        return on && !on->empty() && on->front() != *in_view;
    })) << "never moved";
    ASSERT_TRUE(d.settle());

    // Hidden means let go of: back on the root, unmapped.
    result r = d.stowin({"hide", hex(w)});
    EXPECT_EQ(r.out, message(w, added)) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(top_level(x, w), w);
    EXPECT_EQ(map_state(x, w), IsUnmapped);
    EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");
    EXPECT_TRUE(long_property(x, w, "_STOWIN_HIDDEN").has_value());
    ASSERT_TRUE(d.settle());

    // Shown onto the desktop in view.
    r = d.stowin({"show", hex(w)});
    EXPECT_EQ(r.out, message(w, removed)) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.managed(w));
    EXPECT_TRUE(d.xdotool_finds_visible(title, w));
    EXPECT_EQ(current_desktop(x), in_view);
    auto on = long_property(x, w, "_NET_WM_DESKTOP");
    EXPECT_TRUE(!on || on->empty() || on->front() == *in_view || on->front() == 0xffffffffL)
        << ::testing::PrintToString(on);
    EXPECT_EQ(read_file(history_path), "");

    // Held there by its manager, unmapped behind its back as an older
    // release of this tool left it, marked and recorded: restore brings it
    // onto the desktop in view too.
    ASSERT_EQ(d.tool(move).status, 0);
    ASSERT_TRUE(eventually([&] {
        auto on = long_property(x, w, "_NET_WM_DESKTOP");
        return on && !on->empty() && on->front() != *in_view;
    })) << "never moved again";
    ASSERT_TRUE(d.settle());
    XUnmapWindow(x, w);
    XChangeProperty(x, w, XInternAtom(x, "_STOWIN_HIDDEN", False), XA_ATOM, 32, PropModeReplace,
                    nullptr, 0);
    XSync(x, False);
    ASSERT_TRUE(d.settle());
    write_file(history_path, bare_hex(w) + "\n");
    r = d.stowin({"restore"});
    EXPECT_EQ(r.out, message(w, removed) + restored) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.managed(w));
    EXPECT_TRUE(d.xdotool_finds_visible(title, w));
    EXPECT_EQ(read_file(history_path), "");
    clear_history();
}

const std::vector<std::string> wmctrl_move = {"wmctrl", "-i", "-r", "%w", "-t", "1"};

// Each manager of the suite that keeps desktops; dwm's tags and twm have none.
INSTANTIATE_TEST_SUITE_P(
    Managers, OtherDesktop,
    ::testing::Values(away_case{"openbox", wmctrl_move}, away_case{"fluxbox", wmctrl_move},
                      away_case{"icewm", wmctrl_move}, away_case{"xfwm4", wmctrl_move},
                      away_case{"mutter", wmctrl_move},
                      // It starts with one desktop.
                      away_case{"kwin_x11", wmctrl_move, {"wmctrl", "-n", "4"}},
                      away_case{"i3", {"i3-msg", "[id=%w] move to workspace 2"}},
                      away_case{"awesome", wmctrl_move}, away_case{"jwm", wmctrl_move}),
    [](const auto &info) { return info.param.manager; });

// ---- Minimized by another program ------------------------------------------

// The managers of the suite that iconify a client on its request. Not
// mutter: it keeps a minimized client mapped, so the map that show sends
// changes nothing and never reaches it, and the client stays Iconic.
std::vector<std::string> minimizing_managers() {
    std::vector<std::string> names;
    for (const auto &row : managers())
        if (row.minimizes && row.name != "mutter")
            names.push_back(row.name);
    return names;
}

class MinimizedElsewhere : public ::testing::TestWithParam<std::string> {};

// Not hidden by this tool, so nothing recorded or marked: show maps it,
// and the manager brings it back out of its minimized state.
TEST_P(MinimizedElsewhere, ShowBringsItBackOnScreen) {
    if (!installed(manager(GetParam())))
        GTEST_SKIP() << GetParam() << " is not installed";
    clear_history();
    desktop d(manager(GetParam()));
    ASSERT_TRUE(d.wait_manager());
    Display *x = d.x;
    const std::string title = "minimized-" + GetParam();
    d.open({"xlogo", "-geometry", "100x100+50+50", "-title", title});
    Window w = d.wait_managed(title);
    ASSERT_NE(w, 0U);

    ASSERT_EQ(d.xdotool({"windowminimize", "--sync", std::to_string(w)}).status, 0);
    ASSERT_TRUE(eventually([&] { return wm_state(x, w) == iconic_state; }));
    ASSERT_TRUE(d.settle());

    result r = d.stowin({"show", hex(w)});
    EXPECT_EQ(r.out, message(w, " was not in hidden history\n")) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(d.managed(w));
    EXPECT_EQ(wm_state(x, w), normal_state);
    EXPECT_TRUE(d.xdotool_finds_visible(title, w));
    EXPECT_EQ(read_file(history_path), "");
    clear_history();
}

INSTANTIATE_TEST_SUITE_P(Managers, MinimizedElsewhere, ::testing::ValuesIn(minimizing_managers()),
                         [](const auto &info) { return info.param; });

// ---- A busy manager -----------------------------------------------------------

// The manager has caught up with every request made before now: it works
// through them in order, so once it has put a fresh probe window on screen
// it is done with the earlier ones too. Nothing to wait for without a manager.
bool settled(desktop &d) {
    if (d.row.command.empty())
        return true;
    Display *x = d.x;
    Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 600, 400, 10, 10, 0, 0, 0);
    XSizeHints hints{};
    hints.flags = USPosition; // twm would have it placed by hand
    XSetWMNormalHints(x, probe, &hints);
    XMapWindow(x, probe);
    // On screen, frame and all: some managers map frames in a later pass
    // of their own, after the clients inside them.
    bool managed =
        eventually([&] { return wm_state(x, probe) == normal_state && viewable(x, probe); });
    XDestroyWindow(x, probe);
    XSync(x, False);
    return managed;
}

bool recorded(Window w) {
    std::istringstream in(read_file(history_path));
    for (std::string line; std::getline(in, line);)
        if (line == bare_hex(w))
            return true;
    return false;
}

bool marked(Display *x, Window w) { return long_property(x, w, "_STOWIN_HIDDEN").has_value(); }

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
class BusyManager : public ::testing::TestWithParam<std::string> {};

TEST_P(BusyManager, ShownMeansOnScreenAndHiddenMeansRecorded) {
    clear_history();
    desktop d(manager(GetParam()));
    ASSERT_TRUE(d.wait_manager());
    const std::string title = "busy-" + GetParam();
    d.open({"xlogo", "-geometry", "100x100+50+50", "-title", title});
    Window w = d.wait_managed(title);
    ASSERT_NE(w, 0U);
    Display *x = d.x;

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
                    ASSERT_NE(map_state(x, w), IsUnmapped) << command << ": " << r.out;
                } else {
                    ASSERT_EQ(map_state(x, w), IsUnmapped) << r.out;
                    ASSERT_TRUE(recorded(w) && marked(x, w));
                }
            }
            ASSERT_TRUE(settled(d));
            if (shown) {
                EXPECT_TRUE(viewable(x, w));
                EXPECT_FALSE(recorded(w));
            } else {
                EXPECT_EQ(map_state(x, w), IsUnmapped);
                EXPECT_TRUE(recorded(w));
            }
            if (map_state(x, w) == IsUnmapped) {
                ASSERT_TRUE(recorded(w) || marked(x, w)) << "lost to the tool";
            }
        }
    }
    clear_history();
}

// Not awesome: it maps a client's frame in its own time after the client,
// later than a probe window shows.
INSTANTIATE_TEST_SUITE_P(Managers, BusyManager,
                         ::testing::Values("none", "dwm", "openbox", "twm", "fluxbox", "icewm",
                                           "xfwm4", "mutter", "kwin_x11", "i3", "awesome"),
                         [](const auto &info) { return info.param; });

} // namespace
