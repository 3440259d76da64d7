// SPDX-License-Identifier: MIT
// Counts the round trips each stowin command makes to the X server, through
// x_relay on the test's own Xvfb, and holds every command to a budget that
// must not grow with the number of windows or recorded ids.

// gtest first: Xlib defines macros such as None and Bool that break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

using namespace harness;

const std::string history_path = STOWIN_HISTORY;

// Long enough that a batch is written out before its first reply can return.
const char *const relay_delay_ms = "5";

// Reads one line from fd, waiting at most `seconds`; empty when none came.
std::string read_line(int fd, int seconds) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (line.empty() || line.back() != '\n') {
        if (poll(&p, 1, seconds * 1000) <= 0)
            return {};
        char c;
        if (read(fd, &c, 1) != 1)
            return {};
        line.push_back(c);
    }
    line.pop_back();
    return line;
}

// What the relay saw of one connection: its round trips, and the bytes
// the server sent the client (the setup reply with them).
struct connection_count {
    unsigned round_trips = 0;
    unsigned long long bytes = 0;

    bool operator==(const connection_count &) const = default;
};

void PrintTo(const connection_count &c, std::ostream *os) {
    *os << c.round_trips << " round trips, " << c.bytes << " bytes";
}

// x_relay in front of an X server, started for one measurement.
class relay {
public:
    // No delay counts bytes as well, but not round trips.
    explicit relay(const std::string &server, bool tcp = false,
                   const char *delay_ms = relay_delay_ms) {
        std::vector<std::string> argv{X_RELAY_BIN, "--server", server, "--delay", delay_ms};
        if (tcp)
            argv.insert(argv.end(), {"--listen", "tcp"});
        child_ = spawn(argv, {});
        std::string line = read_line(child_.out, 10);
        if (line.rfind("display ", 0) == 0)
            display_ = line.substr(8);
    }
    relay(const relay &) = delete;
    relay &operator=(const relay &) = delete;
    ~relay() { finish(); }

    const std::string &display() const { return display_; }

    // Stops the relay, which first reports every connection it carried:
    // one count per connection, in the order they came.
    std::vector<connection_count> finish() {
        std::vector<connection_count> counts;
        if (child_.pid <= 0)
            return counts;
        kill(child_.pid, SIGTERM);
        for (std::string line; !(line = read_line(child_.out, 30)).empty();) {
            unsigned turns = 0;
            unsigned long long bytes = 0;
            if (std::sscanf(line.c_str(), "round trips %u bytes %llu", &turns, &bytes) == 2)
                counts.push_back({turns, bytes});
        }
        kill(child_.pid, SIGKILL); // only if it hung; it has exited otherwise
        collect(child_);
        child_.pid = -1;
        return counts;
    }

private:
    child child_;
    std::string display_;
};

struct counted {
    result run;
    std::vector<connection_count> connections;

    unsigned total() const {
        unsigned sum = 0;
        for (const auto &c : connections)
            sum += c.round_trips;
        return sum;
    }
    unsigned long long bytes() const {
        unsigned long long sum = 0;
        for (const auto &c : connections)
            sum += c.bytes;
        return sum;
    }
};

std::string describe_ids(const std::vector<long> &ids) {
    std::string text;
    for (long id : ids)
        text += hex(static_cast<unsigned long>(id)) + " ";
    return text;
}

std::string describe(const std::vector<connection_count> &connections) {
    std::string text;
    for (const auto &c : connections)
        text += (text.empty() ? "" : " + ") + std::to_string(c.round_trips);
    return "round trips per connection: " + (text.empty() ? "none" : text);
}

// Any program, run once through a relay of its own.
counted through_relay(const std::vector<std::string> &argv, const std::string &server,
                      bool tcp = false, const char *delay_ms = relay_delay_ms) {
    relay r(server, tcp, delay_ms);
    counted c;
    if (r.display().empty()) {
        ADD_FAILURE() << "x_relay did not start";
        return c;
    }
    run_options options;
    options.display = r.display();
    c.run = run(argv, options);
    c.connections = r.finish();
    return c;
}

counted stowin_through_relay(const std::vector<std::string> &args, const std::string &server,
                             bool tcp = false) {
    return through_relay(stowin_argv(args), server, tcp);
}

// Polls every 10 ms, `tries` times at most. The bound only decides when a
// state that never comes fails: a loaded machine can keep a manager busy
// with a burst of clients for seconds.
template <class Predicate> bool eventually(Predicate done, int tries = 3000) {
    for (int i = 0; i < tries; ++i) {
        if (done())
            return true;
        usleep(10000);
    }
    return done();
}

enum class naming { both, wm_name_only };

class RoundTrips : public ::testing::Test {
public:
    Display *x = nullptr;
    std::vector<Window> windows;

    void SetUp() override {
        x = XOpenDisplay(testx::xvfb_display().c_str());
        ASSERT_NE(x, nullptr);
        fs::remove(history_path);
    }

    void TearDown() override {
        drop_windows();
        XCloseDisplay(x);
        fs::remove(history_path);
    }

    static std::string name_of(std::size_t i) { return "window " + std::to_string(i); }

    // n mapped top-level windows, bottom of the stack first.
    void make_windows(std::size_t n, naming how) {
        Atom net_wm_name = XInternAtom(x, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
        for (std::size_t i = 0; i < n; ++i) {
            Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 20, 20, 0, 0, 0);
            std::string name = name_of(i);
            auto bytes = reinterpret_cast<const unsigned char *>(name.data());
            auto length = static_cast<int>(name.size());
            if (how == naming::both)
                XChangeProperty(x, w, net_wm_name, utf8, 8, PropModeReplace, bytes, length);
            XChangeProperty(x, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes, length);
            XMapWindow(x, w);
            windows.push_back(w);
        }
        XSync(x, False);
    }

    void drop_windows() {
        for (Window w : windows)
            XDestroyWindow(x, w);
        XSync(x, False);
        windows.clear();
    }

    bool viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(x, w, &a) != 0 && a.map_state == IsViewable;
    }

    // Hidden the tool's own way, straight on the display, so that whatever
    // it keeps beside the history is in place.
    void hide_with_the_tool(const std::vector<Window> &which) {
        run_options direct;
        direct.display = testx::xvfb_display();
        for (Window w : which)
            ASSERT_EQ(run(stowin_argv({"hide", hex(w)}), direct).status, 0) << hex(w);
    }

    Window middle() const { return windows[windows.size() / 2]; }

    std::string listing_of(const std::vector<Window> &which) const {
        std::string text;
        for (std::size_t i = 0; i < which.size(); ++i)
            text += hex(which[i]) + " \t" + name_of(i) + "\n";
        return text;
    }
};

struct command_case {
    const char *name;
    unsigned budget; // round trips, the connection setup included
    naming names;
    // Prepares the windows and the history; returns stowin's arguments.
    std::function<std::vector<std::string>(RoundTrips &)> arrange;
    std::function<void(RoundTrips &, const result &)> check;
};

void PrintTo(const command_case &c, std::ostream *os) { *os << c.name; }

std::string window_message(Window w, const char *ending) {
    return "[stowin] Window " + hex(w) + ending;
}

const std::vector<command_case> commands = {
    {"listing", 3, naming::both, [](RoundTrips &) { return std::vector<std::string>{}; },
     [](RoundTrips &t, const result &r) { EXPECT_EQ(r.out, t.listing_of(t.windows)); }},
    {"listing_wm_name_only", 3, naming::wm_name_only,
     [](RoundTrips &) { return std::vector<std::string>{}; },
     [](RoundTrips &t, const result &r) { EXPECT_EQ(r.out, t.listing_of(t.windows)); }},
    {"hide", 5, naming::both,
     [](RoundTrips &t) { return std::vector<std::string>{"hide", hex(t.middle())}; },
     [](RoundTrips &t, const result &r) {
         EXPECT_EQ(r.out, window_message(t.middle(), " added to history and hidden\n"));
         EXPECT_TRUE(eventually([&] { return !t.viewable(t.middle()); }));
         EXPECT_EQ(read_file(history_path), bare_hex(t.middle()) + "\n");
     }},
    {"show", 5, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool({t.middle()});
         return std::vector<std::string>{"show", hex(t.middle())};
     },
     [](RoundTrips &t, const result &r) {
         EXPECT_EQ(r.out, window_message(t.middle(), " removed from history and shown\n"));
         EXPECT_TRUE(eventually([&] { return t.viewable(t.middle()); }));
         EXPECT_EQ(read_file(history_path), "");
     }},
    {"list", 3, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool(t.windows);
         return std::vector<std::string>{"list"};
     },
     [](RoundTrips &t, const result &r) { EXPECT_EQ(r.out, t.listing_of(t.windows)); }},
    {"restore", 6, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool(t.windows);
         return std::vector<std::string>{"restore"};
     },
     [](RoundTrips &t, const result &r) {
         std::string expected;
         for (Window w : t.windows)
             expected += window_message(w, " removed from history and shown\n");
         expected += "[stowin] Restored all hidden windows and cleared history\n";
         EXPECT_EQ(r.out, expected);
         EXPECT_TRUE(eventually([&] {
             for (Window w : t.windows)
                 if (!t.viewable(w))
                     return false;
             return true;
         }));
         EXPECT_EQ(read_file(history_path), "");
     }},
    {"help", 1, naming::both, [](RoundTrips &) { return std::vector<std::string>{"help"}; },
     [](RoundTrips &, const result &r) {
         EXPECT_EQ(r.out.rfind("stowin - hide/show windows from tray\n", 0), 0U) << r.out;
     }},
    {"unknown_command", 1, naming::both,
     [](RoundTrips &) { return std::vector<std::string>{"bogus"}; },
     [](RoundTrips &, const result &r) {
         EXPECT_EQ(r.out, "[stowin] Unknown command. Use 'stowin help' for usage.\n");
     }},
    {"clear", 5, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool(t.windows);
         return std::vector<std::string>{"clear"};
     },
     [](RoundTrips &, const result &r) {
         EXPECT_EQ(r.out, "[stowin] Cleared hidden windows history\n");
         EXPECT_EQ(read_file(history_path), "");
     }},
};

class Budget : public RoundTrips, public ::testing::WithParamInterface<command_case> {};

TEST_P(Budget, HoldsForFewAndManyWindows) {
    const command_case &c = GetParam();
    std::map<std::size_t, unsigned> spent;
    for (std::size_t n : {20U, 500U}) {
        SCOPED_TRACE(std::to_string(n) + " windows");
        make_windows(n, c.names);
        std::vector<std::string> args = c.arrange(*this);
        counted r = stowin_through_relay(args, testx::xvfb_display());
        EXPECT_EQ(r.run.err, "");
        EXPECT_EQ(r.run.status, 0);
        c.check(*this, r.run);
        EXPECT_FALSE(r.connections.empty()) << "stowin never reached the relay";
        EXPECT_LE(r.total(), c.budget) << describe(r.connections);
        spent[n] = r.total();
        std::printf("%s, %zu windows: %u round trips\n", c.name, n, r.total());
        drop_windows();
        fs::remove(history_path);
    }
    EXPECT_EQ(spent[20], spent[500]) << "the cost grows with the number of windows";
}

INSTANTIATE_TEST_SUITE_P(Commands, Budget, ::testing::ValuesIn(commands),
                         [](const ::testing::TestParamInfo<command_case> &info) {
                             return std::string(info.param.name);
                         });

// ---- The relay's own count, on conversations whose cost is known ----------

struct conversation {
    const char *name;
    std::function<void(xcb_connection_t *)> talk; // after the setup
    unsigned expected;
    unsigned long long reply_bytes; // what the server sends after the setup
};

void PrintTo(const conversation &c, std::ostream *os) { *os << c.name; }

void wait_for_focus(xcb_connection_t *c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// 5000 requests of 4 bytes: beyond the client's 16 KiB output buffer.
void large_batch(xcb_connection_t *c, bool flush) {
    std::vector<xcb_get_input_focus_cookie_t> cookies;
    for (int i = 0; i < 5000; ++i)
        cookies.push_back(xcb_get_input_focus(c));
    if (flush)
        xcb_flush(c);
    for (auto cookie : cookies)
        std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
}

// Every reply of the core protocol's GetInputFocus is 32 bytes.
const std::vector<conversation> conversations = {
    {"setup_only", [](xcb_connection_t *) {}, 1, 0},
    {"three_replies_one_after_another",
     [](xcb_connection_t *c) {
         for (int i = 0; i < 3; ++i)
             wait_for_focus(c);
     },
     4, 3 * 32},
    // More than one write's worth, flushed, then every reply collected.
    {"one_large_batch",
     [](xcb_connection_t *c) { large_batch(c, true); }, 2, 5000 * 32},
    // Unflushed, the batch's tail waits in the client until a reply from it
    // is wanted: a second turn, after the first replies came back.
    {"one_large_batch_left_unflushed",
     [](xcb_connection_t *c) { large_batch(c, false); }, 3, 5000 * 32},
    {"requests_without_replies_then_one_reply",
     [](xcb_connection_t *c) {
         for (int i = 0; i < 100; ++i)
             xcb_no_operation(c);
         xcb_flush(c);
         wait_for_focus(c);
     },
     2, 32},
};

class RelayCount : public ::testing::TestWithParam<conversation> {};

TEST_P(RelayCount, MatchesAKnownConversation) {
    relay r(testx::xvfb_display());
    ASSERT_FALSE(r.display().empty());
    xcb_connection_t *c = xcb_connect(r.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    // The setup reply: 8 bytes, then its length in 4-byte units.
    const unsigned long long setup = 8 + 4ULL * xcb_get_setup(c)->length;
    GetParam().talk(c);
    EXPECT_EQ(xcb_connection_has_error(c), 0);
    xcb_disconnect(c);
    const std::vector<connection_count> expected{
        {GetParam().expected, setup + GetParam().reply_bytes}};
    EXPECT_EQ(r.finish(), expected);
}

INSTANTIATE_TEST_SUITE_P(Conversations, RelayCount, ::testing::ValuesIn(conversations),
                         [](const ::testing::TestParamInfo<conversation> &info) {
                             return std::string(info.param.name);
                         });

// A connection that never sends is still reported, after the one before it.
TEST(RelayReports, EveryConnectionInTheOrderItCame) {
    relay r(testx::xvfb_display());
    ASSERT_EQ(r.display().rfind(':', 0), 0U);
    xcb_connection_t *c = xcb_connect(r.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    wait_for_focus(c);

    int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X" + r.display().substr(1);
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(silent);

    xcb_disconnect(c);
    std::vector<connection_count> counts = r.finish();
    ASSERT_EQ(counts.size(), 2U);
    EXPECT_EQ(counts[0].round_trips, 2U);
    EXPECT_EQ(counts[1], connection_count{});
}

// Over TCP the server lets the relayed client in just as over the local
// socket (it runs without authorization), and the count is the same.
TEST_F(RoundTrips, TcpCarriesTheSameConversation) {
    testx::server tcp_server = testx::start_server({"-listen", "tcp"});
    Display *other = XOpenDisplay(tcp_server.display.c_str());
    ASSERT_NE(other, nullptr);
    std::vector<Window> made;
    for (std::size_t i = 0; i < 20; ++i) {
        Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 20, 20, 0, 0, 0);
        XStoreName(other, w, name_of(i).c_str());
        XMapWindow(other, w);
        made.push_back(w);
    }
    XSync(other, False);

    counted local = stowin_through_relay({}, tcp_server.display);
    counted remote = stowin_through_relay({}, "127.0.0.1" + tcp_server.display, true);
    EXPECT_EQ(local.run.out, listing_of(made));
    EXPECT_EQ(remote.run.out, listing_of(made));
    EXPECT_EQ(remote.run.status, 0) << remote.run.err;
    EXPECT_FALSE(local.connections.empty());
    EXPECT_EQ(remote.connections, local.connections);

    XCloseDisplay(other);
    testx::stop_server(tcp_server);
}

// ---- Under managers that keep a client list --------------------------------

struct listing_manager {
    const char *name;
    std::vector<std::string> command;
};

void PrintTo(const listing_manager &m, std::ostream *os) { *os << m.name; }

// A window manager on a server of the test's own. It gets a scratch HOME and
// XDG directories, so that it reads no configuration of the user's, and a
// session of its own, so that it ends with whatever it started.
class managed_server {
public:
    testx::server server;
    Display *x = nullptr;

    explicit managed_server(const std::vector<std::string> &command) {
        char dir[] = "/tmp/stowin-managed-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        home_ = dir;
        for (const char *sub : {".config", ".local/share", ".cache", "run"})
            fs::create_directories(home_ / sub);
        chmod((home_ / "run").c_str(), 0700);
        server = testx::start_server();
        x = XOpenDisplay(server.display.c_str());
        std::vector<std::string> argv{"setsid",
                                      "env",
                                      "HOME=" + home_.string(),
                                      "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                      "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                                      "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
                                      "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                                      "sh",
                                      "-c",
                                      "exec \"$0\" \"$@\" >\"$HOME/manager.log\" 2>&1"};
        argv.insert(argv.end(), command.begin(), command.end());
        run_options on;
        on.display = server.display;
        manager_ = spawn(argv, on);
        close(manager_.out);
        close(manager_.err);
    }

    ~managed_server() {
        if (manager_.pid > 0) {
            kill(-manager_.pid, SIGKILL);
            int status;
            while (waitpid(manager_.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (x != nullptr)
            XCloseDisplay(x);
        testx::stop_server(server);
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    managed_server(const managed_server &) = delete;
    managed_server &operator=(const managed_server &) = delete;

    std::vector<long> root_windows(const char *property) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        std::vector<long> items;
        if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, property, False), 0,
                               100000, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            format == 32)
            items.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + count);
        if (data != nullptr)
            XFree(data);
        return items;
    }

    // It has taken the root, named its check window, and manages what is
    // mapped: some managers drop a map that comes before they are ready,
    // and a probe window shows when they are.
    bool ready() {
        bool took_root = eventually([&] {
            XWindowAttributes a;
            return XGetWindowAttributes(x, DefaultRootWindow(x), &a) != 0 &&
                   (a.all_event_masks & SubstructureRedirectMask) != 0 &&
                   !root_windows("_NET_SUPPORTING_WM_CHECK").empty();
        });
        for (int attempt = 0; took_root && attempt < 30; ++attempt) {
            Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(x, probe);
            XSync(x, False);
            bool managed = eventually([&] {
                std::vector<long> listed = root_windows("_NET_CLIENT_LIST");
                return std::find(listed.begin(), listed.end(), static_cast<long>(probe)) !=
                       listed.end();
            }, 100);
            XDestroyWindow(x, probe);
            XSync(x, False);
            if (managed)
                return true;
        }
        return false;
    }

private:
    fs::path home_;
    child manager_;
};

class UnderManagers : public ::testing::TestWithParam<listing_manager> {};

// The listing reads the clients that the manager lists, never its
// decorations: no more than twice the bytes of wmctrl -l, which reads the
// same clients, in a few round trips. It shows each client once, another
// program's override-redirect window too, and none of the manager's.
TEST_P(UnderManagers, TheListingReadsAtMostTwiceWhatWmctrlReads) {
    managed_server m(GetParam().command);
    ASSERT_NE(m.x, nullptr);
    ASSERT_TRUE(m.ready()) << GetParam().name << " never took the root";
    Display *x = m.x;
    Atom net_wm_name = XInternAtom(x, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    constexpr int clients = 55;
    std::set<long> expected;
    for (int i = 0; i < clients; ++i) {
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 10 + i, 10 + i, 100, 60, 0, 0, 0);
        std::string name = "client " + std::to_string(i);
        XChangeProperty(x, w, net_wm_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(name.data()),
                        static_cast<int>(name.size()));
        XStoreName(x, w, name.c_str());
        XSizeHints hints{};
        hints.flags = USPosition; // placed where asked, not by hand
        XSetWMNormalHints(x, w, &hints);
        XMapWindow(x, w);
        expected.insert(static_cast<long>(w));
    }
    XSync(x, False);
    std::vector<long> managed;
    ASSERT_TRUE(eventually([&] {
        managed = m.root_windows("_NET_CLIENT_LIST");
        return std::set<long>(managed.begin(), managed.end()) == expected;
    })) << "the manager never listed every client; it lists " << managed.size() << ": "
        << describe_ids(managed);
    for (long w : expected)
        ASSERT_TRUE(eventually([&] {
            XWindowAttributes a;
            return XGetWindowAttributes(x, static_cast<Window>(w), &a) != 0 &&
                   a.map_state == IsViewable;
        })) << hex(static_cast<unsigned long>(w));
    XSetWindowAttributes override{};
    override.override_redirect = True;
    Window note = XCreateWindow(x, DefaultRootWindow(x), 0, 0, 20, 20, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &override);
    XStoreName(x, note, "notification");
    XMapWindow(x, note);
    XSync(x, False);
    expected.insert(static_cast<long>(note));

    counted listing = stowin_through_relay({}, m.server.display);
    // wmctrl -l waits for every reply in turn: its bytes are read
    // without the delay.
    counted wmctrl = through_relay({"wmctrl", "-l"}, m.server.display, false, "0");
    EXPECT_EQ(listing.run.status, 0) << listing.run.err;
    std::set<long> listed;
    std::istringstream lines(listing.run.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(listed.insert(std::stol(line, nullptr, 16)).second) << line;
    EXPECT_EQ(listed, expected) << listing.run.out;
    EXPECT_EQ(wmctrl.run.status, 0) << wmctrl.run.err;
    EXPECT_EQ(std::count(wmctrl.run.out.begin(), wmctrl.run.out.end(), '\n'), clients);

    EXPECT_LE(listing.total(), 4U) << describe(listing.connections);
    EXPECT_LE(listing.bytes(), 2 * wmctrl.bytes())
        << "stowin read " << listing.bytes() << " bytes, wmctrl -l " << wmctrl.bytes();
}

// i3 reads its configuration from the scratch home: one that starts no bar.
const char *const i3_with_a_bare_config =
    "mkdir -p \"$HOME/.config/i3\" && "
    "printf '# i3 config file (v4)\\nfont pango:monospace 8\\n' >\"$HOME/.config/i3/config\" && "
    "exec i3";

INSTANTIATE_TEST_SUITE_P(
    Managers, UnderManagers,
    ::testing::Values(listing_manager{"dwm", {"dwm"}}, listing_manager{"openbox", {"openbox"}},
                      listing_manager{"fluxbox", {"fluxbox"}}, listing_manager{"icewm", {"icewm"}},
                      // A bus of its own, or it starts one that outlives the test.
                      listing_manager{"xfwm4", {"dbus-run-session", "xfwm4"}},
                      listing_manager{"mutter", {"dbus-run-session", "mutter", "--x11", "--replace"}},
                      listing_manager{"kwin_x11", {"env", "KWIN_COMPOSE=N", "dbus-run-session", "kwin_x11"}},
                      listing_manager{"i3", {"sh", "-c", i3_with_a_bare_config}},
                      listing_manager{"awesome", {"dbus-run-session", "awesome"}}),
    [](const ::testing::TestParamInfo<listing_manager> &info) {
        return std::string(info.param.name);
    });

} // namespace
