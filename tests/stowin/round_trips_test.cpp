// SPDX-License-Identifier: MIT
// Counts the round trips each stowin command makes to the X server, through
// x_relay on the test's own Xvfb, and holds every command to a budget that
// must not grow with the number of windows or recorded ids.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
#include <unistd.h>

#include "eventually.h"
#include "harness.h"
#include "main_display.h"
#include "managers.h"
#include "messages.h"
#include "relay.h"
#include "x_client.h"
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

using namespace harness;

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

std::string words(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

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
                      bool tcp = false, const std::string &delay_ms = relay_delay_ms) {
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

enum class naming { both, wm_name_only };

class RoundTrips : public MainDisplay {
public:
    static std::string name_of(std::size_t i) { return "window " + std::to_string(i); }

    // n mapped top-level windows, bottom of the stack first.
    void make_windows(std::size_t n, naming how) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = name_of(i);
            windows.push_back(
                x->create({.net_name = how == naming::both ? std::optional(name) : std::nullopt,
                           .wm_name = name,
                           .width = 20,
                           .height = 20}));
        }
    }

    void drop_windows() {
        for (xcb_window_t w : windows)
            x->destroy(w);
        x->sync();
        windows.clear();
    }

    // Hidden the tool's own way, straight on the display, so that whatever
    // it keeps beside the history is in place.
    void hide_with_the_tool(const std::vector<xcb_window_t> &which) {
        for (xcb_window_t w : which)
            ASSERT_EQ(stowin({"hide", hex(w)}, testx::xvfb_display()).status, 0) << hex(w);
        // The server frees a run's lock once it has seen the run go; a run
        // counted before then would wait a round for it.
        ASSERT_TRUE(eventually([&] { return !x->display_locked(); }));
    }

    xcb_window_t middle() const { return windows[windows.size() / 2]; }

    std::string listing_of(const std::vector<xcb_window_t> &which) const {
        std::string text;
        for (std::size_t i = 0; i < which.size(); ++i)
            text += window_line(which[i], name_of(i));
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

const std::vector<command_case> commands = {
    {"listing", 3, naming::both, [](RoundTrips &) { return std::vector<std::string>{}; },
     [](RoundTrips &t, const result &r) { EXPECT_EQ(r.out, t.listing_of(t.windows)); }},
    {"listing_wm_name_only", 3, naming::wm_name_only,
     [](RoundTrips &) { return std::vector<std::string>{}; },
     [](RoundTrips &t, const result &r) { EXPECT_EQ(r.out, t.listing_of(t.windows)); }},
    {"hide", 4, naming::both,
     [](RoundTrips &t) {
         return std::vector<std::string>{"hide", hex(t.middle())};
     },
     [](RoundTrips &t, const result &r) {
         EXPECT_EQ(r.out, message(t.middle(), added));
         EXPECT_TRUE(eventually([&] { return !t.x->viewable(t.middle()); }));
         EXPECT_EQ(read_file(history_path), bare_hex(t.middle()) + "\n");
     }},
    {"show", 4, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool({t.middle()});
         return std::vector<std::string>{"show", hex(t.middle())};
     },
     [](RoundTrips &t, const result &r) {
         EXPECT_EQ(r.out, message(t.middle(), removed));
         EXPECT_TRUE(eventually([&] { return t.x->viewable(t.middle()); }));
         EXPECT_EQ(read_file(history_path), "");
     }},
    {"show_last", 4, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool({t.windows.front(), t.middle()});
         return std::vector<std::string>{"show", "last"};
     },
     [](RoundTrips &t, const result &r) {
         EXPECT_EQ(r.out, message(t.middle(), removed));
         EXPECT_TRUE(eventually([&] { return t.x->viewable(t.middle()); }));
         EXPECT_EQ(read_file(history_path), bare_hex(t.windows.front()) + "\n");
     }},
    // The focus asked, then the window it is in, before the lock.
    {"hide_active", 5, naming::both,
     [](RoundTrips &t) {
         t.x->focus(t.middle());
         t.x->sync();
         return std::vector<std::string>{"hide", "active"};
     },
     [](RoundTrips &t, const result &r) {
         EXPECT_EQ(r.out, message(t.middle(), added));
         EXPECT_TRUE(eventually([&] { return !t.x->viewable(t.middle()); }));
     }},
    {"list", 3, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool(t.windows);
         return std::vector<std::string>{"list"};
     },
     [](RoundTrips &t, const result &r) { EXPECT_EQ(r.out, t.listing_of(t.windows)); }},
    {"restore", 4, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool(t.windows);
         return std::vector<std::string>{"restore"};
     },
     [](RoundTrips &t, const result &r) {
         EXPECT_EQ(r.out, restore_output(t.windows));
         EXPECT_TRUE(eventually([&] {
             for (xcb_window_t w : t.windows)
                 if (!t.x->viewable(w))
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
     [](RoundTrips &, const result &r) { EXPECT_EQ(r.out, unknown_command); }},
    {"clear", 4, naming::both,
     [](RoundTrips &t) {
         t.hide_with_the_tool(t.windows);
         return std::vector<std::string>{"clear"};
     },
     [](RoundTrips &, const result &r) {
         EXPECT_EQ(r.out, cleared);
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
    auto other = std::make_unique<xclient>(tcp_server.display);
    ASSERT_TRUE(other->ok());
    std::vector<xcb_window_t> made;
    for (std::size_t i = 0; i < 20; ++i)
        made.push_back(other->create({.wm_name = name_of(i), .width = 20, .height = 20}));

    counted local = stowin_through_relay({}, tcp_server.display);
    counted remote = stowin_through_relay({}, "127.0.0.1" + tcp_server.display, true);
    EXPECT_EQ(local.run.out, listing_of(made));
    EXPECT_EQ(remote.run.out, listing_of(made));
    EXPECT_EQ(remote.run.status, 0) << remote.run.err;
    EXPECT_FALSE(local.connections.empty());
    EXPECT_EQ(remote.connections, local.connections);

    other.reset();
    testx::stop_server(tcp_server);
}

// ---- Under managers that keep a client list --------------------------------

class UnderManagers : public OwnDesktop<std::string> {};

// The listing reads the clients that the manager lists, never its
// decorations: no more than twice the bytes of wmctrl -l, which reads the
// same clients, in a few round trips. It shows each client once, another
// program's override-redirect window too, and none of the manager's.
TEST_P(UnderManagers, TheListingReadsAtMostTwiceWhatWmctrlReads) {
    xclient &x = own->x;
    constexpr int clients = 55;
    std::set<long> expected;
    for (int i = 0; i < clients; ++i) {
        const std::string name = "client " + std::to_string(i);
        xcb_window_t w = x.create({.net_name = name,
                                   .wm_name = name,
                                   .x = static_cast<std::int16_t>(10 + i),
                                   .y = static_cast<std::int16_t>(10 + i),
                                   .width = 100,
                                   .height = 60,
                                   .placed = true});
        expected.insert(static_cast<long>(w));
    }
    std::vector<long> managed;
    ASSERT_TRUE(eventually([&] {
        managed = x.values(x.root, "_NET_CLIENT_LIST").value_or(std::vector<long>{});
        return std::set<long>(managed.begin(), managed.end()) == expected;
    })) << "the manager never listed every client; it lists "
        << managed.size() << ": " << describe_ids(managed);
    for (long w : expected)
        ASSERT_TRUE(eventually([&] { return x.viewable(static_cast<xcb_window_t>(w)); }))
            << hex(static_cast<unsigned long>(w));
    xcb_window_t note =
        x.create({.wm_name = "notification", .width = 20, .height = 20, .override_redirect = true});
    expected.insert(static_cast<long>(note));

    counted listing = stowin_through_relay({}, own->server.display);
    // wmctrl -l waits for every reply in turn: its bytes are read
    // without the delay.
    counted wmctrl = through_relay({"wmctrl", "-l"}, own->server.display, false, "0");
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

// The history commands cost what the history holds, not what the manager's
// decorations do: with two windows hidden, each takes as many round trips
// at 200 clients as at 20, and reads a few hundred bytes a client more at
// most, for their marks and states; a walk through every frame's
// decoration windows would read thousands. The hidden windows are found
// on the root and in the client list.
class HistoryUnderManagers : public OwnDesktop<std::string> {
public:
    std::vector<xcb_window_t> clients;

    void make_clients(std::size_t n) {
        xclient &x = own->x;
        for (std::size_t i = clients.size(); i < n; ++i)
            clients.push_back(x.create({.wm_name = "client " + std::to_string(i),
                                        .x = static_cast<std::int16_t>(10 + i % 300),
                                        .y = static_cast<std::int16_t>(10 + i % 200),
                                        .width = 60,
                                        .height = 40,
                                        .placed = true}));
        for (xcb_window_t w : clients)
            ASSERT_TRUE(eventually([&] { return own->managed_now(w); }, 60)) << hex(w);
        ASSERT_TRUE(own->probe());
    }

    // The first and the last client hidden, by the tool itself.
    std::vector<xcb_window_t> hide_two() {
        std::vector<xcb_window_t> hidden{clients.front(), clients.back()};
        for (xcb_window_t w : hidden) {
            // A manager slowed by a loaded machine may not let go within
            // the tool's second: the hide is asked again, as a user would.
            result r;
            for (int attempt = 0; attempt < 5; ++attempt)
                if ((r = own->stowin({"hide", hex(w)})).err != message(w, not_let_go) &&
                    r.err != message(w, not_answered))
                    break;
            EXPECT_EQ(r.status, 0) << hex(w) << ": " << r.out << r.err;
        }
        EXPECT_TRUE(eventually([&] { return !own->x.display_locked(); }));
        EXPECT_TRUE(own->probe());
        return hidden;
    }

    // Every client on screen again, and no history.
    void bring_all_back() {
        own->stowin({"restore"});
        for (xcb_window_t w : clients) {
            if (own->x.map_state(w) == XCB_MAP_STATE_UNMAPPED)
                own->x.map(w);
        }
        own->x.sync();
        for (xcb_window_t w : clients)
            ASSERT_TRUE(eventually([&] { return own->managed_now(w); }, 30)) << hex(w);
        fs::remove(history_path);
        ASSERT_TRUE(own->probe());
    }
};

struct history_budget {
    std::vector<std::string> args;
    unsigned budget;
};

TEST_P(HistoryUnderManagers, CostsWhatTheHistoryHolds) {
    const std::vector<history_budget> commands = {
        {{"list"}, 4}, {{"show", "last"}, 5}, {{"restore"}, 5}, {{"clear"}, 5}};
    std::map<std::string, std::map<std::size_t, counted>> spent;
    for (std::size_t n : {20U, 200U}) {
        make_clients(n);
        for (const history_budget &c : commands) {
            const std::string name = words(c.args);
            SCOPED_TRACE(name + ", " + std::to_string(n) + " clients");
            std::vector<xcb_window_t> hidden = hide_two();
            counted r = stowin_through_relay(c.args, own->server.display);
            EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
            EXPECT_EQ(r.run.err, "");
            if (c.args[0] == "list") {
                EXPECT_EQ(r.run.out, window_line(hidden[0], "client 0") +
                                         window_line(hidden[1], "client " + std::to_string(n - 1)));
            }
            EXPECT_LE(r.total(), c.budget) << describe(r.connections);
            std::printf("%s, %s, %zu clients: %u round trips, %llu bytes\n", GetParam().c_str(),
                        name.c_str(), n, r.total(), r.bytes());
            spent[name][n] = r;
            bring_all_back();
        }
    }
    for (const auto &[name, by_size] : spent) {
        const counted &few = by_size.at(20), &many = by_size.at(200);
        EXPECT_EQ(few.total(), many.total()) << name << ": the cost grows with the clients";
        EXPECT_LE(many.bytes(), few.bytes() + 180 * 400ULL)
            << name << " read " << many.bytes() << " bytes at 200 clients, " << few.bytes()
            << " at 20";
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, HistoryUnderManagers,
                         ::testing::Values("none", "openbox", "xfwm4", "i3", "icewm"),
                         [](const auto &info) { return info.param; });

// The managers of the table that keep a client list, but jwm, which joined
// the suite for its desktops out of view.
INSTANTIATE_TEST_SUITE_P(Managers, UnderManagers,
                         ::testing::Values("dwm", "openbox", "fluxbox", "icewm", "xfwm4", "mutter",
                                           "kwin_x11", "i3", "awesome"),
                         [](const auto &info) { return info.param; });

} // namespace
