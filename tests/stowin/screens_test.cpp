// SPDX-License-Identifier: MIT
// One X server with two screens: an id from either screen is hidden and
// shown from the other, the marks are searched on every screen, and the
// lock is the server's, whatever screen DISPLAY names.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "eventually.h"
#include "harness.h"
#include "messages.h"
#include "traced.h"
#include "x_client.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

class Screens : public ::testing::Test {
public:
    static testx::server server;
    // A connection to each screen, whose windows it makes there.
    std::unique_ptr<xclient> xs[2];
    std::vector<std::pair<int, xcb_window_t>> made;

    static void SetUpTestSuite() { server = testx::start_server({"-screen", "1", "640x480x24"}); }
    static void TearDownTestSuite() { testx::stop_server(server); }

    static std::string display(int screen) { return server.display + "." + std::to_string(screen); }

    void SetUp() override {
        for (int s : {0, 1}) {
            xs[s] = std::make_unique<xclient>(display(s));
            ASSERT_TRUE(xs[s]->ok());
        }
        ASSERT_EQ(xs[1]->roots.size(), 2U) << "the server has one screen";
        ASSERT_EQ(xs[1]->root, xs[1]->roots[1]);
        fs::remove(history_path);
    }

    void TearDown() override {
        for (auto [s, w] : made)
            xs[s]->destroy(w);
        for (auto &x : xs)
            x->sync();
        fs::remove(history_path);
    }

    xcb_window_t make(int screen, const window_options &options) {
        xcb_window_t w = xs[screen]->create(options);
        made.emplace_back(screen, w);
        return w;
    }
    // A mapped, named top-level window on `screen`.
    xcb_window_t top(int screen, const std::string &name) {
        return make(screen, {.wm_name = name});
    }
};

testx::server Screens::server;

// A window of one screen, named from a run on the other.
struct across_case {
    int window_screen;
    bool inner; // the id given is a window inside it
};

const across_case across[] = {{1, false}, {1, true}, {0, false}, {0, true}};

TEST_F(Screens, AWindowOfEitherScreenIsHiddenAndShownFromTheOther) {
    for (const across_case &c : across) {
        const int from = 1 - c.window_screen;
        SCOPED_TRACE("a window of screen " + std::to_string(c.window_screen) +
                     (c.inner ? ", by an inner window's id," : "") + " from " + display(from));
        xclient &x = *xs[c.window_screen];
        const xcb_window_t w = top(c.window_screen, "far");
        const xcb_window_t inner =
            make(c.window_screen, {.parent = w, .x = 5, .y = 5, .width = 10, .height = 10});
        const std::string id = hex(c.inner ? inner : w);

        result hid = stowin({"hide", id}, display(from));
        EXPECT_EQ(hid.out + hid.err, message(w, added));
        EXPECT_EQ(hid.status, 0);
        if (hid.status != 0)
            continue;
        EXPECT_EQ(x.map_state(w), XCB_MAP_STATE_UNMAPPED);
        EXPECT_TRUE(x.marked(w));
        EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");

        result shown = stowin({"show", id}, display(from));
        EXPECT_EQ(shown.out + shown.err, message(w, removed));
        EXPECT_EQ(shown.status, 0);
        EXPECT_TRUE(x.viewable(w));
        EXPECT_FALSE(x.marked(w));
        EXPECT_EQ(read_file(history_path), "");
    }
}

TEST_F(Screens, TheMarksAreFoundOnEveryScreen) {
    for (int screen : {1, 0}) {
        const int from = 1 - screen;
        SCOPED_TRACE("hidden on screen " + std::to_string(screen) + ", looked for from " +
                     display(from));
        xclient &x = *xs[screen];
        const xcb_window_t w = top(screen, "marked far");
        ASSERT_EQ(stowin({"hide", hex(w)}, display(screen)).out, message(w, added));
        fs::remove(history_path);

        result listed = stowin({"list"}, display(from));
        EXPECT_EQ(listed.out + listed.err, window_line(w, "marked far"));
        EXPECT_EQ(listed.status, 0);

        result restored = stowin({"restore"}, display(from));
        EXPECT_EQ(restored.out + restored.err, restore_output(std::vector<xcb_window_t>{w}));
        EXPECT_EQ(restored.status, 0);
        EXPECT_TRUE(x.viewable(w));
        EXPECT_FALSE(x.marked(w));
        if (!x.viewable(w)) { // the next row starts with nothing hidden
            ASSERT_EQ(stowin({"restore"}, display(screen)).status, 0);
        }
    }
}

// The focus on another screen's window: hide active hides that window.
TEST_F(Screens, HideActiveFollowsTheFocusToAnyScreen) {
    const xcb_window_t w = top(1, "focused far");
    xs[1]->focus(w);
    xs[1]->sync();
    result r = stowin({"hide", "active"}, display(0));
    EXPECT_EQ(r.out + r.err, message(w, added));
    EXPECT_EQ(xs[1]->map_state(w), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");
    ASSERT_EQ(stowin({"restore"}, display(0)).status, 0);
}

// ---- The one lock -------------------------------------------------------------

// Which call of its name (strace's when= counts so) is a hide's last write
// to the server before it commits its record, as an injection that stops
// it there, under the lock: the lock goes with its last write, the unmap's.
// Empty when there is none.
std::string last_send_before_record(const std::vector<std::string> &args,
                                    const std::string &display, const std::string &log) {
    run(traced({"-y", "-e", "trace=writev,sendmsg,rename,renameat,renameat2", "-o", log}, args),
        on(display));
    std::map<std::string, int> seen;
    std::string last;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find_first_not_of("0123456789 ");
        std::size_t paren = line.find('(');
        if (at == std::string::npos || paren == std::string::npos ||
            line.find_first_of(" -<", at) < paren)
            continue; // signals, exits and resumed halves
        const std::string name = line.substr(at, paren - at);
        const int nth = ++seen[name];
        if (name.rfind("rename", 0) == 0 &&
            line.find("\"" + history_path + "\")") != std::string::npos)
            return last;
        if (line.find("socket:[") != std::string::npos)
            last = name + ":signal=SIGSTOP:when=" + std::to_string(nth);
    }
    return {};
}

// The X libraries take a screen of -1 for screen 0.
const char *const waiter_screens[] = {"-1", "1"};

TEST_F(Screens, ARunOnAnyScreenWaitsForTheServersLock) {
    ASSERT_EQ(access(strace_bin, X_OK), 0) << "this test needs strace";
    char dir[] = "/tmp/stowin-screens-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/trace";
    const std::string holder_display = server.display;
    const xcb_window_t scratch = top(0, "scratch");
    const std::string stop = last_send_before_record({"hide", hex(scratch)}, holder_display, log);
    xs[0]->destroy(scratch);
    fs::remove(history_path);
    ASSERT_FALSE(stop.empty()) << "the hide wrote nothing to the server before its record";

    for (const char *screen : waiter_screens) {
        const std::string waiter_display = server.display + "." + screen;
        SCOPED_TRACE("a run on " + waiter_display);
        const int waiter_screen = std::string(screen) == "1" ? 1 : 0;
        const xcb_window_t held_w = top(0, "held");
        const xcb_window_t other_w = top(waiter_screen, "waiting");
        fs::remove(history_path);

        fs::remove(log);
        child holder = spawn(traced({"-o", log, "-e", "trace=" + stop.substr(0, stop.find(':')),
                                     "-e", "inject=" + stop},
                                    {"hide", hex(held_w)}),
                             on(holder_display));
        pid_t held = -1;
        bool stopped =
            eventually([&] { return (held = stopped_in(read_file(log))) > 0 || ended(holder); }) &&
            held > 0;
        bool locked = stopped && xs[0]->display_locked();

        // Seen waiting: its own entry live behind the holder's.
        child waiter = spawn(stowin_argv({"hide", hex(other_w)}), on(waiter_display));
        bool waited = stopped &&
                      eventually([&] { return xs[0]->lock_entries() >= 2 || ended(waiter); }) &&
                      !ended(waiter);
        if (stopped)
            kill(held, SIGCONT);
        result first = collect(holder);
        result second = collect(waiter);

        EXPECT_TRUE(stopped) << "the hide on " << holder_display << " never stopped";
        EXPECT_TRUE(locked) << "the stopped hide holds no lock";
        EXPECT_TRUE(waited) << "it ran while the hide on " << holder_display
                            << " held the lock: " << second.out << second.err;
        EXPECT_EQ(first.out + first.err, message(held_w, added));
        EXPECT_EQ(second.out + second.err, message(other_w, added));
        EXPECT_EQ(xs[0]->map_state(held_w), XCB_MAP_STATE_UNMAPPED);
        EXPECT_EQ(xs[waiter_screen]->map_state(other_w), XCB_MAP_STATE_UNMAPPED);
        // The waiter's record follows the holder's.
        EXPECT_EQ(read_file(history_path), bare_hex(held_w) + "\n" + bare_hex(other_w) + "\n");
    }
    fs::remove_all(dir);
}

} // namespace
