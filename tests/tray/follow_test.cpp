// SPDX-License-Identifier: MIT
// The icons follow the windows: each way a hidden window comes back takes
// its icon away, and a name or image changed while hidden shows at once.

#include <gtest/gtest.h>

#include <functional>

#include "eventually.h"
#include "messages.h"
#include "tray.h"

using namespace harness;
using namespace tray;

namespace {

class Follow : public TrayTest {
public:
    void SetUp() override { open("trayer"); }
};

struct comeback {
    const char *how;
    std::function<void(desktop &, xcb_window_t)> act;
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
    xcb_window_t other = client(d, "stays hidden", 300, 250);
    for (const comeback &c : comebacks) {
        SCOPED_TRACE(c.how);
        xcb_window_t w = client(d, c.how, 100, 100);
        hide(d, other);
        hide(d, w);
        ASSERT_TRUE(eventually_icons(x, {other, w}));
        c.act(d, w);
        if (c.restores_all) {
            EXPECT_TRUE(eventually_icons(x, {}));
            continue; // `other` is back on screen, to be hidden again
        }
        EXPECT_TRUE(eventually_icons(x, {other}));
        EXPECT_EQ(d.stowin({"show", hex(other)}).out, message(other, removed));
        EXPECT_TRUE(eventually_icons(x, {}));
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
    for (xcb_window_t w : {c, a, b})
        hide(d, w);
    EXPECT_TRUE(eventually_icons(d.x, {c, a, b}));
    EXPECT_EQ(d.stowin({"show", hex(a)}).out, message(a, removed));
    hide(d, a);
    EXPECT_TRUE(eventually_icons(d.x, {c, b, a}));
}

// The tooltip while the pointer rests on the icon, once it shows `text`;
// the pointer leaves and comes back between looks, so that a tooltip made
// before the change is made anew.
::testing::AssertionResult tooltip_says(desktop &d, long target, const std::string &text) {
    std::optional<std::string> seen;
    if (eventually([&] {
            std::optional<icon> i = icon_of(d.x, target);
            if (!i || !move_away(d) || !move_to(d, i->x + i->width / 2, i->y + i->height / 2))
                return false;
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
    d.x.set_text(w, "_NET_WM_NAME", "UTF8_STRING", "second name");
    d.x.sync();
    EXPECT_TRUE(tooltip_says(d, w, "second name"));
    EXPECT_FALSE(ended(*t->tray)) << "the tray ended with " << t->tray->status << ": "
                                  << errors(*t->tray);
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
    EXPECT_TRUE(all(0xff0000)) << "the icon is not red";
    set_net_icon(x, w, solid(32, 0xff0000ffU));
    EXPECT_TRUE(all(0x0000ff)) << "the icon did not turn blue";
    // WM_HINTS alone, once _NET_WM_ICON is gone.
    x.erase(w, "_NET_WM_ICON");
    set_hints_icon(x, w, 0x00ff00, 32);
    EXPECT_TRUE(all(0x00ff00)) << "the icon did not turn to the WM_HINTS image";
}

} // namespace
