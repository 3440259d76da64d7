// SPDX-License-Identifier: MIT
// stowin never stalls another X client beyond the server's own work on one
// of its batches: over a slow link, or stopped at any of its writes, it
// holds no grab that others wait behind, and its wait for another run's
// lock keeps its bound in wall time. Another client of the test's Xvfb
// times its own round trips meanwhile.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "eventually.h"
#include "harness.h"
#include "main_display.h"
#include "messages.h"
#include "relay.h"
#include "traced.h"
#include "x_client.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

using clock_type = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

// The longest another client may wait for a round trip while stowin runs:
// the server's work on one small batch, with room for a loaded machine. A
// grab held across one relayed round trip costs ten times as much.
constexpr double stall_bound_ms = 60;

const std::string display_busy = "[stowin] The display is locked by another process\n";

// ---- Another client ---------------------------------------------------------

// A client of its own on the server itself, making GetInputFocus round
// trips back to back from a thread, and keeping the longest.
class other_client {
public:
    explicit other_client(const std::string &display)
        : c(xcb_connect(display.c_str(), nullptr)), turns([this] { loop(); }) {}
    ~other_client() {
        stop();
        xcb_disconnect(c);
    }
    other_client(const other_client &) = delete;
    other_client &operator=(const other_client &) = delete;

    bool ok() const { return xcb_connection_has_error(c) == 0; }

    // Waits for the round trip under way, then gives the longest, in ms.
    double stop() {
        done = true;
        if (turns.joinable())
            turns.join();
        return static_cast<double>(longest_us.load()) / 1000;
    }

private:
    void loop() {
        while (!done && ok()) {
            auto start = clock_type::now();
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            auto took =
                std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start);
            longest_us = std::max<long long>(longest_us, took.count());
        }
    }

    xcb_connection_t *c;
    std::atomic<bool> done{false};
    std::atomic<long long> longest_us{0};
    std::thread turns; // last: it starts with the rest in place
};

// ---- Traced runs --------------------------------------------------------------

// The calls of a run of `args` on `display`.
std::vector<call> trace_calls(const std::vector<std::string> &args, const std::string &display,
                              const std::string &log) {
    run(traced({"-y", "-e", "trace=write,writev,sendmsg,rename,renameat,renameat2", "-o", log},
               args),
        on(display));
    return parse_trace(read_file(log));
}

// A run of `args` that strace stops with SIGSTOP at `at`: the call is made,
// and the run stops before it goes on.
struct stopped_run {
    child traced_run;
    pid_t pid = -1; // the stopped process, once it has stopped

    stopped_run(const call &at, const std::vector<std::string> &args, const std::string &display,
                const std::string &log) {
        fs::remove(log);
        traced_run =
            spawn(traced({"-o", log, "-e", "trace=" + at.name, "-e",
                          "inject=" + at.name + ":signal=SIGSTOP:when=" + std::to_string(at.nth)},
                         args),
                  on(display));
        // The log names the process; /proc says when it has stopped.
        eventually([&] { return (pid = stopped_in(read_file(log))) > 0 || ended(traced_run); });
    }
    stopped_run(const stopped_run &) = delete;
    stopped_run &operator=(const stopped_run &) = delete;
    ~stopped_run() { finish(); }

    bool stopped() const { return pid > 0; }

    result finish() {
        if (traced_run.pid <= 0)
            return {};
        if (pid > 0)
            kill(pid, SIGCONT);
        result r = collect(traced_run);
        traced_run.pid = -1;
        return r;
    }
};

class Stalls : public MainDisplay {
public:
    fs::path work;
    const std::string &display = testx::xvfb_display();

    void SetUp() override {
        MainDisplay::SetUp();
        ASSERT_EQ(access(strace_bin, X_OK), 0) << "these tests need strace";
        ASSERT_GT(x->clients(), 0) << "the server lacks the X-Resource extension";
        char dir[] = "/tmp/stowin-stalls-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work = dir;
    }

    void TearDown() override {
        if (!work.empty())
            fs::remove_all(work);
        MainDisplay::TearDown();
    }

    xcb_window_t make(const std::string &name) {
        xcb_window_t w = x->window(name, true);
        windows.push_back(w);
        return w;
    }

    // On screen, with no mark and no history; or hidden by a run of its own.
    void reset(xcb_window_t w, bool hidden) {
        fs::remove(history_path);
        x->erase(w, "_STOWIN_HIDDEN");
        x->map(w);
        x->sync();
        if (hidden) {
            ASSERT_EQ(stowin({"hide", hex(w)}, display).out, message(w, added));
        }
    }
};

// The commands a stall is looked for in, each from the state it changes.
struct command_case {
    const char *command;
    bool hidden_before;
    const char *ending;
};

const command_case commands[] = {
    {"hide", false, added},
    {"show", true, removed},
};

TEST_F(Stalls, ARunOverASlowLinkStallsNoOtherClient) {
    const xcb_window_t w = make("far away");
    relay slow(display, false, "300");
    ASSERT_FALSE(slow.display().empty()) << "x_relay did not start";
    for (const command_case &c : commands) {
        SCOPED_TRACE(c.command);
        other_client other(display);
        ASSERT_TRUE(other.ok());
        result r = stowin({c.command, hex(w)}, slow.display());
        double longest = other.stop();
        std::printf("%s over the slow link: another client's longest round trip %.1f ms\n",
                    c.command, longest);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, message(w, c.ending));
        EXPECT_EQ(r.status, 0);
        EXPECT_LE(longest, stall_bound_ms) << "another client waited that long for one round trip";
    }
}

// The writes to the server of a run of `args`.
std::vector<call> trace_sends(const std::vector<std::string> &args, const std::string &display,
                              const std::string &log) {
    std::vector<call> sends;
    for (const call &k : trace_calls(args, display, log))
        if (send_call(k))
            sends.push_back(k);
    return sends;
}

std::string joined(const std::vector<std::string> &faults) {
    std::string text;
    for (const std::string &f : faults)
        text += (text.empty() ? "" : "; ") + f;
    return text;
}

// Each command, stopped at each of its writes to the server in turn: `one`
// runs it stopped there, with the window reset first, and says what went
// wrong. Fails with a table of the runs that went wrong.
template <class Run>
void at_every_write(Stalls &t, xcb_window_t w, const std::string &log, Run one) {
    std::vector<std::string> table;
    int runs = 0;
    for (const command_case &c : commands) {
        const std::vector<std::string> args{c.command, hex(w)};
        t.reset(w, c.hidden_before);
        std::vector<call> sends = trace_sends(args, t.display, log);
        ASSERT_FALSE(sends.empty()) << c.command << " sent nothing to the server";
        for (const call &send : sends) {
            t.reset(w, c.hidden_before);
            std::vector<std::string> faults = one(c, args, send);
            ++runs;
            if (!faults.empty())
                table.push_back(std::string(c.command) + "\t" + send.name + ":" +
                                std::to_string(send.nth) + "\t" + joined(faults) + "\n\t\t" +
                                send.text.substr(0, 100));
        }
    }
    EXPECT_TRUE(table.empty()) << table.size() << " of " << runs << " stopped runs went wrong:\n"
                               << "command\tstopped at\twhat went wrong\n"
                               << rows(table);
}

TEST_F(Stalls, ARunStoppedAtAnyWriteStallsNoOtherClient) {
    const xcb_window_t w = make("stopped");
    const std::string log = (work / "trace").string();
    at_every_write(
        *this, w, log,
        [&](const command_case &c, const std::vector<std::string> &args, const call &send) {
            other_client other(display);
            std::vector<std::string> faults;
            if (!other.ok())
                return std::vector<std::string>{"no other client"};
            const int clients = x->clients();
            stopped_run held(send, args, display, log);
            // The length of the stop is the point here, not a wait for a state.
            if (held.stopped())
                std::this_thread::sleep_for(std::chrono::seconds(3));
            result r = held.finish();
            double longest = other.stop();
            std::printf("%s stopped at %s:%d: another client's longest round trip %.1f ms\n",
                        c.command, send.name.c_str(), send.nth, longest);

            if (!held.stopped())
                faults.push_back("never stopped");
            if (longest > stall_bound_ms)
                faults.push_back("another client waited " + std::to_string(longest) + " ms");
            // Resumed, it may find its time up; it says so and changes nothing more.
            if (r.status != 0 && (r.status != 1 || r.err.rfind("[stowin] ", 0) != 0))
                faults.push_back("exited " + std::to_string(r.status) + ": " + r.err);
            if (!x->settle(clients))
                faults.push_back("its connection outlived it");
            const std::string history = read_file(history_path);
            if (!x->viewable(w) && (history != bare_hex(w) + "\n" || !x->marked(w)))
                faults.push_back("off screen without its record or mark (history \"" + history +
                                 "\")");
            return faults;
        });
}

// A run that was itself stopped, for longer than the server's bound, heard
// the server all along: resumed, it does its work and says so.
TEST_F(Stalls, ARunStoppedPastTheBoundAtAnyWriteGoesOnAndDoesItsWork) {
    const xcb_window_t w = make("stopped long");
    const std::string log = (work / "trace").string();
    at_every_write(
        *this, w, log,
        [&](const command_case &c, const std::vector<std::string> &args, const call &send) {
            stopped_run held(send, args, display, log);
            // The length of the stop is the point here, not a wait for a state.
            if (held.stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            result r = held.finish();

            std::vector<std::string> faults;
            if (!held.stopped())
                faults.push_back("never stopped");
            if (r.status != 0 || r.err != "" || r.out != message(w, c.ending))
                faults.push_back("exited " + std::to_string(r.status) + ", said \"" + r.out +
                                 r.err + "\"");
            const std::string history = read_file(history_path);
            if (c.hidden_before) {
                if (!x->viewable(w))
                    faults.push_back("still off screen");
                if (history != "")
                    faults.push_back("still recorded (history \"" + history + "\")");
            } else {
                if (x->viewable(w))
                    faults.push_back("still on screen");
                if (history != bare_hex(w) + "\n" || !x->marked(w))
                    faults.push_back("without its record or mark (history \"" + history + "\")");
            }
            return faults;
        });
}

// The last write to the server before the run commits its record: it holds
// the lock there, which goes with its last write, the unmap's. (strace stops
// a run once the call is made.)
std::optional<call> before_record(const std::vector<call> &calls) {
    auto renamed = std::find_if(calls.begin(), calls.end(), [](const call &c) {
        return c.name.rfind("rename", 0) == 0 &&
               c.text.find("\"" + history_path + "\")") != std::string::npos;
    });
    auto send = std::find_if(std::make_reverse_iterator(renamed), calls.rend(), send_call);
    if (renamed == calls.end() || send == calls.rend())
        return std::nullopt;
    return *send;
}

TEST_F(Stalls, TheWaitForAnotherRunsLockKeepsItsBoundOverASlowLink) {
    const xcb_window_t held_w = make("held");
    const xcb_window_t other_w = make("other");
    const std::string log = (work / "trace").string();
    const std::vector<std::string> held_args{"hide", hex(held_w)};
    std::optional<call> stop_at = before_record(trace_calls(held_args, display, log));
    ASSERT_TRUE(stop_at) << "the hide wrote nothing to the server before its record";
    reset(held_w, false);

    // Before the wait: the connection's setup and the first batch, each one
    // round trip; the lock's own rounds count in its 5 s.
    constexpr int delay_ms = 500;
    constexpr double round_trips_before_wait = 2;
    // Starting the process and the relay's pacing, on a loaded machine.
    constexpr double margin_s = 1.5;
    const double bound_s = 5 + round_trips_before_wait * 2 * delay_ms / 1000 + margin_s;

    relay slow(display, false, std::to_string(delay_ms));
    ASSERT_FALSE(slow.display().empty()) << "x_relay did not start";
    stopped_run holder(*stop_at, held_args, display, log);
    ASSERT_TRUE(holder.stopped()) << "the hide never reached " << stop_at->text;
    EXPECT_TRUE(x->display_locked()) << "the stopped hide holds no lock";
    const std::string before = read_file(history_path);

    auto start = clock_type::now();
    result r = stowin({"hide", hex(other_w)}, slow.display());
    double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("gave up after %.1f s, bound %.1f s\n", seconds, bound_s);
    EXPECT_EQ(r.err, display_busy);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_LE(seconds, bound_s) << "the wait for the lock outlasted its bound";
    EXPECT_TRUE(x->viewable(other_w));
    EXPECT_FALSE(x->marked(other_w));
    EXPECT_EQ(read_file(history_path), before);

    // Continued after a silence longer than its bound, the holder acts no
    // more: that is what lets no run that gave up its wait undo another's
    // work. It leaves the window recoverable.
    result held = holder.finish();
    if (held.status == 0) {
        EXPECT_EQ(held.out, message(held_w, added));
    } else {
        EXPECT_EQ(held.err, "[stowin] The X server did not answer within 3 s\n");
    }
    if (x->map_state(held_w) == XCB_MAP_STATE_UNMAPPED) {
        EXPECT_TRUE(x->marked(held_w));
        EXPECT_EQ(read_file(history_path), bare_hex(held_w) + "\n");
    }
}

} // namespace
