// SPDX-License-Identifier: MIT
// stowin-tray killed at each system call a click makes: every window it
// was showing is on screen or still hidden and listed, and the next tray
// shows exactly the hidden ones.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "eventually.h"
#include "messages.h"
#include "traced.h"
#include "tray.h"

namespace fs = std::filesystem;
using namespace harness;
using namespace tray;

namespace {

class Faults : public TrayTest {
public:
    xcb_window_t a = 0, b = 0;

    // a and b hidden, and a tray showing them, settled: the tray left by
    // the last trial when it lived, or a new one.
    ::testing::AssertionResult ready() {
        desktop &d = *t->d;
        for (xcb_window_t w : {a, b})
            if (x().map_state(w) != 0 || !x().marked(w))
                hide(d, w);
        if ((!t->tray || ended(*t->tray)) && !t->start_tray())
            return ::testing::AssertionFailure() << "the tray did not start";
        auto shown = eventually_icons(x(), hidden_now(d));
        if (!shown)
            return shown;
        if (!eventually([&] { return stowin_idle(x()); }))
            return ::testing::AssertionFailure() << "a run of stowin never ended";
        return ::testing::AssertionSuccess();
    }

    xclient &x() { return t->x(); }

    // The click on a's icon has had all its effects: its runs of stowin
    // are over, and the tray (if alive) shows what is hidden.
    bool settled() {
        return eventually([&] {
            if (!stowin_idle(x()))
                return false;
            return ended(*t->tray) || icons_are(x(), hidden_now(*t->d));
        });
    }

    // What the invariant finds broken, none when it holds.
    std::string broken() {
        desktop &d = *t->d;
        std::vector<long> hidden = hidden_now(d);
        auto listed = [&](xcb_window_t w) {
            return std::find(hidden.begin(), hidden.end(), static_cast<long>(w)) != hidden.end();
        };
        std::string faults;
        if (!(x().viewable(a) && !x().marked(a)) && !listed(a))
            faults += " a neither shown nor hidden and listed;";
        if (!listed(b))
            faults += " b no longer hidden;";
        // A tray that lived shows them; one killed is followed by a new one.
        if (ended(*t->tray) && !t->start_tray())
            faults += " no new tray;";
        if (!eventually_icons(x(), hidden))
            faults += " the tray did not show exactly " + ids_text(hidden) + ";";
        return faults;
    }
};

TEST_F(Faults, AKillAtAnyCallOfAClickLosesNoWindow) {
    open("trayer", false);
    if (IsSkipped() || HasFatalFailure())
        return;
    a = client(*t->d, "a", 100, 200);
    b = client(*t->d, "b", 300, 200);
    const std::string log = (t->d->home / "click.trace").string();

    // The calls the click makes, from the attach to the end of its effects.
    ASSERT_TRUE(ready());
    // Its own calls only: a kill at a child's call would be stowin's fault test.
    child strace = attach_strace(t->tray->c.pid, {"-o", log}, false);
    ASSERT_TRUE(click_icon(*t->d, *icon_of(x(), a)));
    ASSERT_TRUE(eventually([&] { return x().viewable(a); })) << "the click did not show a";
    ASSERT_TRUE(settled());
    detach(strace);
    const std::size_t calls = parse_trace(read_file(log)).size();
    ASSERT_GT(calls, 0U);
    std::printf("the click made %zu system calls\n", calls);

    std::vector<std::string> table;
    auto started = std::chrono::steady_clock::now();
    for (std::size_t n = 1; n <= calls; ++n) {
        ASSERT_TRUE(ready()) << "before the kill at call " << n;
        // Found before the attach: a kill at an early call takes the icon away.
        std::optional<icon> i = icon_of(x(), a);
        ASSERT_TRUE(i);
        child killer = attach_strace(
            t->tray->c.pid,
            {"-o", "/dev/null", "-e", "inject=all:signal=KILL:when=" + std::to_string(n)}, false);
        ASSERT_TRUE(click_icon(*t->d, *i));
        eventually([&] { return ended(*t->tray) || x().viewable(a); });
        settled();
        detach(killer);
        const bool died = ended(*t->tray);
        if (std::string f = broken(); !f.empty())
            table.push_back("call " + std::to_string(n) + (died ? "" : " (lived)") + ":" + f);
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf("%zu kills in %.1f s\n", calls, seconds.count());
    EXPECT_TRUE(table.empty()) << table.size() << " of " << calls << " kills lost a window:\n"
                               << rows(table);
}

// The child that lays out a tooltip's text, stopped as it starts (its
// first call, the alarm it sets itself, never fires while it is stopped), is
// killed at its bound: the tray says so, goes on, and shows the next one.
TEST_F(Faults, AStoppedTextChildIsKilledAndTheTrayGoesOn) {
    open("trayer", false);
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    a = client(d, "named", 100, 200);
    hide(d, a);
    ASSERT_TRUE(t->start_tray());
    ASSERT_TRUE(eventually_icons(x(), {a}));
    ASSERT_TRUE(move_away(d));
    const std::string told = "[stowin-tray] Drawing text took longer than 5 s; killed\n";
    child strace =
        attach_strace(t->tray->c.pid, {"-o", "/dev/null", "-e", "inject=alarm:signal=SIGSTOP"});
    std::optional<icon> i = icon_of(x(), a);
    ASSERT_TRUE(i);
    ASSERT_TRUE(move_to(d, i->x + i->width / 2, i->y + i->height / 2));
    EXPECT_TRUE(eventually([&] { return count_lines(*t->tray, told) == 1; }, 30))
        << "the tray said:\n"
        << errors(*t->tray);
    detach(strace);
    EXPECT_FALSE(ended(*t->tray));
    ASSERT_TRUE(move_away(d));
    std::optional<std::string> text;
    EXPECT_TRUE(eventually([&] {
        if (!move_away(d) || !move_to(d, i->x + i->width / 2, i->y + i->height / 2))
            return false;
        eventually([&] { return (text = tooltip(x())).has_value(); }, 2);
        return text == "named";
    })) << "the next tooltip says "
        << text.value_or("nothing");
}

// A run of stowin that never ends (stopped as it starts) is killed at the
// tray's deadline, and the tray says so and goes on: a show stopped so
// leaves its window hidden and its icon taking clicks; a list stopped so is
// run again, and the icons come right.
bool stopped(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    // 't' while the tracer holds it, 'T' once it has gone.
    return end != std::string::npos && end + 2 < stat.size() &&
           (stat[end + 2] == 'T' || stat[end + 2] == 't');
}

TEST_F(Faults, ARunPastItsDeadlineIsKilledAndTheTrayGoesOn) {
    open("trayer", false);
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    a = client(d, "a", 100, 200);
    b = client(d, "b", 300, 200);
    hide(d, a);
    ASSERT_TRUE(t->start_tray({"--deadline", "1"}));
    ASSERT_TRUE(eventually_icons(x(), {a}));
    ASSERT_TRUE(eventually([&] { return stowin_idle(x()); }));

    // The next run the tray starts is stopped once it has started, and the
    // tracer gone before the tray starts another.
    auto stop_next_run = [&](const std::function<void()> &start) {
        child strace = attach_strace(
            t->tray->c.pid, {"-o", "/dev/null", "-e", "inject=execve:signal=SIGSTOP:when=1"});
        start();
        bool held = eventually([&] {
            std::vector<pid_t> runs = stowin_runs();
            return runs.size() == 1 && stopped(runs[0]);
        });
        detach(strace);
        return held;
    };
    struct step {
        const char *what;
        std::function<void()> start;
        std::string told;
    };
    const step steps[] = {
        {"a show", [&] { click_icon(d, *icon_of(x(), a)); },
         "[stowin-tray] stowin show " + hex(a) + " did not end within 1 s; killed\n"},
        {"a list", [&] { hide(d, b); },
         "[stowin-tray] stowin list did not end within 1 s; killed\n"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(stop_next_run(s.start)) << "the run never stopped";
        EXPECT_TRUE(eventually([&] { return count_lines(*t->tray, s.told) == 1; }))
            << "the tray said:\n"
            << errors(*t->tray);
        EXPECT_TRUE(eventually([&] { return stowin_runs().empty(); })) << "the run outlived it";
        EXPECT_FALSE(ended(*t->tray));
    }
    // The list again, and the show clicked anew.
    EXPECT_TRUE(eventually_icons(x(), {a, b}));
    EXPECT_TRUE(x().marked(a) && x().map_state(a) == 0) << "the killed show changed a";
    ASSERT_TRUE(click_icon(d, *icon_of(x(), a)));
    EXPECT_TRUE(eventually([&] { return x().viewable(a) && !x().marked(a); }))
        << "a click after the killed show did not bring a back";
    EXPECT_TRUE(eventually_icons(x(), {b}));
}

} // namespace
