// SPDX-License-Identifier: MIT
// The icons follow the windows: each way a hidden window comes back takes
// its icon away, and a name or image changed while hidden shows at once.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "eventually.h"
#include "messages.h"
#include "tray.h"

using namespace harness;
using namespace tray;

namespace {

// Changes or brings back windows after they are hidden, and polls until the tray's icons, tooltips
// or pixels agree. The tray is a separate process that learns of a change in its own time, so the
// looks at it go through eventually or helpers that wait, rather than being taken once. The
// fixture opens the trayer host before a test body runs; the bodies make their own windows, hide
// them and wait for the icons to dock before going on. Ways of coming back are rows of a table
// driven by one test, while names and images have tests of their own.
class Follow : public TrayTest {
public:
    void SetUp() override { open("trayer"); }
};

struct comeback {
    const char *how;
    std::function<void(desktop &, xcb_window_t)> act;
    // True when act brings back the other hidden windows too, so that the test expects no icon at
    // all instead of the one left.
    bool restores_all;
};

const comeback comebacks[] = {
    {"stowin show",
     [](desktop &d, xcb_window_t w) {
         EXPECT_EQ(d.stowin({"show", hex(w)}).out, message(w, removed));
     },
     false},
    {"stowin restore", [](desktop &d, xcb_window_t) { d.stowin({"restore"}); }, true},
    {"the client maps itself",
     [](desktop &d, xcb_window_t w) {
         d.x.map(w);
         d.x.sync();
     },
     false},
    {"the client destroyed",
     [](desktop &d, xcb_window_t w) {
         d.x.destroy(w);
         d.x.sync();
     },
     false},
};

TEST_F(Follow, EveryWayBackTakesTheIconAway) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    // Hidden beside w in each round, so that a tray that dropped all its icons when one window
    // came back would fail.
    xcb_window_t other = client(d, "stays hidden", 300, 250);
    for (const comeback &c : comebacks) {
        SCOPED_TRACE(c.how);
        xcb_window_t w = client(d, c.how, 100, 100);
        // Hidden before w, which is why the icons are expected as other, then w.
        hide(d, other);
        hide(d, w);
        ASSERT_TRUE(eventually_icons(x, {other, w}));
        c.act(d, w);
        if (c.restores_all) {
            EXPECT_TRUE(eventually_icons(x, {}));
            continue; // `other` is back on screen, to be hidden again
        }
        EXPECT_TRUE(eventually_icons(x, {other}));
        // Leaves the tray empty, because the next round starts by hiding this same window again.
        EXPECT_EQ(d.stowin({"show", hex(other)}).out, message(other, removed));
        EXPECT_TRUE(eventually_icons(x, {}));
        // In the round that destroys its window, w is already gone, and destroying it twice would
        // be an X error.
        if (x.map_state(w) >= 0)
            x.destroy(w);
    }
}

TEST_F(Follow, TheIconsKeepTheOrderHidden) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xcb_window_t a = client(d, "a", 100, 100);
    xcb_window_t b = client(d, "b", 250, 100);
    xcb_window_t c = client(d, "c", 400, 100);
    // Hidden in another order than they were made, so that icons sorted by creation cannot pass.
    for (xcb_window_t w : {c, a, b})
        hide(d, w);
    EXPECT_TRUE(eventually_icons(d.x, {c, a, b}));
    EXPECT_EQ(d.stowin({"show", hex(a)}).out, message(a, removed));
    // Hiding a again puts it last, not back in its old place: c, a, b becomes c, b once a is
    // shown, then c, b, a.
    hide(d, a);
    EXPECT_TRUE(eventually_icons(d.x, {c, b, a}));
}

// The tooltip while the pointer rests on the icon, once it shows `text`;
// the pointer leaves and comes back between looks, so that a tooltip made
// before the change is made anew.
::testing::AssertionResult tooltip_says(desktop &d, long target, const std::string &text) {
    // Keeps the last text read, so that a failure can say what the tooltip showed instead.
    std::optional<std::string> seen;
    if (eventually([&] {
            std::optional<icon> i = icon_of(d.x, target);
            if (!i || !move_away(d) || !move_to(d, i->x + i->width / 2, i->y + i->height / 2))
                return false;
            // The result is dropped on purpose: when no tooltip comes within this short bound,
            // seen is empty, the comparison fails, and the outer loop moves the pointer away and
            // back for another try.
            eventually([&] { return (seen = tooltip(d.x)).has_value(); }, 2);
            return seen == text;
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the tooltip says " << seen.value_or("nothing");
}

TEST_F(Follow, ANameChangedWhileHiddenShowsInTheTooltip) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xcb_window_t w = client(d, "first name", 100, 100);
    hide(d, w);
    ASSERT_TRUE(eventually_icons(d.x, {w}));
    EXPECT_TRUE(tooltip_says(d, w, "first name"));
    ASSERT_TRUE(move_away(d));
    EXPECT_TRUE(eventually([&] { return !tooltip(d.x); }, 10)) << "the tooltip stayed";
    // Read by the tray itself: twenty changes start no run of stowin.
    ASSERT_TRUE(eventually([&] { return stowin_idle(d.x); }));
    const std::string log = (d.home / "names.trace").string();
    // Only execve is logged, so any such line in the trace means that a program was started.
    child strace = attach_strace(t->tray->c.pid, {"-o", log, "-e", "trace=execve"});
    for (int i = 1; i <= 20; ++i)
        d.x.set_text(w, "_NET_WM_NAME", "UTF8_STRING", "name " + std::to_string(i));
    d.x.set_text(w, "_NET_WM_NAME", "UTF8_STRING", "second name");
    d.x.sync();
    // Waited for before the detach, so that the trace spans the tray's handling of the last change
    // and not just the sending of it.
    EXPECT_TRUE(tooltip_says(d, w, "second name"));
    detach(strace);
    EXPECT_EQ(read_file(log).find("execve("), std::string::npos) << "a name change ran a program:\n"
                                                                 << read_file(log);
    // A tray that had died would leave an empty trace as well, so the check above means little
    // without this one.
    EXPECT_FALSE(ended(*t->tray)) << "the tray ended with " << t->tray->status << ": "
                                  << errors(*t->tray);
}

// Each name read by its type: a Latin-1 WM_NAME, a UTF-8 _NET_WM_NAME, and
// the COMPOUND_TEXT WM_NAME that xterm writes for a title that Latin-1 cannot
// hold, set by xterm itself once it is hidden.
TEST_F(Follow, NamesOfEachTypeReadRightInTheTooltip) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t latin = client(d, "latin", 100, 100);
    // Leaves WM_NAME as the name to read; otherwise the UTF-8 name would hide the Latin-1 one
    // under test.
    x.erase(latin, "_NET_WM_NAME");
    // The single byte e9 is é in Latin-1 but not valid UTF-8 by itself; the tooltip is expected to
    // hold the two bytes c3 a9.
    x.set_text(latin, "WM_NAME", "STRING", "caf\xe9");
    xcb_window_t utf8 = client(d, "utf8", 250, 100);
    x.set_text(utf8, "_NET_WM_NAME", "UTF8_STRING", "na\xc3\xafve \xe2\x98\x82");
    x.sync();
    const std::string go = (d.home / "retitle").string();
    // The shell gets the path of go as $1 and waits for that file, then prints the escape sequence
    // that sets xterm's title. The UTF-8 locale lets xterm read the check mark, which Latin-1
    // lacks, and the long sleep keeps the window open for the rest of the test.
    d.open({"env", "LC_ALL=C.UTF-8", "xterm", "-T", "to be renamed", "-e", "sh", "-c",
            "while [ ! -e \"$1\" ]; do sleep 0.05; done; printf '\\033]2;caf\xc3\xa9 "
            "\xe2\x9c\x93 one\\007'; exec sleep 600",
            "sh", go});
    xcb_window_t term = d.wait_managed("to be renamed");
    ASSERT_NE(term, 0U);
    for (xcb_window_t w : {latin, utf8, term})
        hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {latin, utf8, term}));
    // Creating the file releases the shell's loop. Done only after the icons are docked, so that
    // the title changes while the window is hidden.
    std::ofstream(go).close();
    // Makes sure the property has the type under test; with another type, the last tooltip check
    // could pass without any COMPOUND_TEXT being read.
    ASSERT_TRUE(eventually([&] {
        return x.get(term, x.atom("WM_NAME")).type == x.atom("COMPOUND_TEXT");
    })) << "xterm never wrote its title as COMPOUND_TEXT";

    EXPECT_TRUE(tooltip_says(d, latin, "caf\xc3\xa9"));
    EXPECT_TRUE(tooltip_says(d, utf8, "na\xc3\xafve \xe2\x98\x82"));
    EXPECT_TRUE(tooltip_says(d, term, "caf\xc3\xa9 \xe2\x9c\x93 one"));
}

TEST_F(Follow, AnImageChangedWhileHiddenShowsInTheIcon) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t w = client(d, "changes colour", 100, 100);
    set_net_icon(x, w, solid(32, 0xffff0000U));
    hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {w}));
    // Holds once all four quadrants are near the wanted colour, given as 0xRRGGBB without alpha,
    // so an icon only partly redrawn is polled again.
    auto all = [&](std::uint32_t want) {
        return eventually(
            [&] {
                std::optional<icon> i = icon_of(x, w);
                if (!i)
                    return false;
                for (std::uint32_t c : quadrant_colours(x, *i))
                    if (!near_colour(c, want))
                        return false;
                return true;
            },
            10);
    };
    // Seeing red first shows that the old image was drawn, so the blue that follows must come from
    // a change made while hidden.
    EXPECT_TRUE(all(0xff0000)) << "the icon is not red";
    set_net_icon(x, w, solid(32, 0xff0000ffU));
    EXPECT_TRUE(all(0x0000ff)) << "the icon did not turn blue";
    // WM_HINTS alone, once _NET_WM_ICON is gone.
    x.erase(w, "_NET_WM_ICON");
    set_hints_icon(x, w, 0x00ff00, 32);
    EXPECT_TRUE(all(0x00ff00)) << "the icon did not turn to the WM_HINTS image";
}

} // namespace
