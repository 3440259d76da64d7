// SPDX-License-Identifier: MIT
// The clicks: the menu's rows chosen by pointer and keyboard, closed by
// Escape and by a click outside; the launcher's pick, and what it refuses;
// a show that fails; the window types that the tooltip and the menu carry.

#include <gtest/gtest.h>

#include <filesystem>

#include "eventually.h"
#include "messages.h"
#include "tray.h"

namespace fs = std::filesystem;
using namespace harness;
using namespace tray;

namespace {

class Clicks : public TrayTest {
public:
    void SetUp() override { open("trayer"); }

    // The menu opened from the first icon, with its rows written.
    std::vector<long> open_menu() {
        std::optional<icon> first = icon_of(t->x(), icon_targets(t->x()).front());
        EXPECT_TRUE(first && click_icon(*t->d, *first, 3));
        std::optional<std::vector<long>> rows;
        EXPECT_TRUE(eventually([&] { return (rows = menu_rows(t->x())).has_value(); }))
            << "no menu came";
        return rows.value_or(std::vector<long>{});
    }

    bool click_row(std::size_t row) {
        std::optional<popup> m = menu(t->x());
        std::optional<std::vector<long>> rows = menu_rows(t->x());
        if (!m || !rows || row >= rows->size())
            return false;
        const int n = static_cast<int>(rows->size());
        const int r = static_cast<int>(row);
        return click_at(*t->d, m->x + m->width / 2, m->y + (2 * r + 1) * m->height / (2 * n));
    }

    bool menu_closed() {
        return eventually([&] { return !menu(t->x()); }, 10);
    }
};

TEST_F(Clicks, TheMenuListsTheHiddenWindowsAndShowsTheOneChosen) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t a = client(d, "a", 100, 150);
    xcb_window_t b = client(d, "b", 250, 150);
    xcb_window_t c = client(d, "c", 400, 150);
    for (xcb_window_t w : {a, b, c})
        hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {a, b, c}));

    ASSERT_EQ(open_menu(), (std::vector<long>{a, b, c, 0}));
    ASSERT_TRUE(click_row(1));
    EXPECT_TRUE(menu_closed());
    EXPECT_TRUE(eventually([&] { return x.viewable(b) && !x.marked(b); })) << "b not shown";
    EXPECT_TRUE(eventually_icons(x, {a, c}));

    // It opens with no row chosen: the first Down goes to the first row.
    ASSERT_EQ(open_menu(), (std::vector<long>{a, c, 0}));
    ASSERT_TRUE(keys(d, {"Down", "Return"}));
    EXPECT_TRUE(menu_closed());
    EXPECT_TRUE(eventually([&] { return x.viewable(a) && !x.marked(a); })) << "a not shown";
    EXPECT_TRUE(eventually_icons(x, {c}));

    ASSERT_EQ(open_menu(), (std::vector<long>{c, 0}));
    ASSERT_TRUE(keys(d, {"Escape"}));
    EXPECT_TRUE(menu_closed()) << "Escape left the menu open";
    ASSERT_EQ(open_menu(), (std::vector<long>{c, 0}));
    ASSERT_TRUE(click_at(d, 620, 460));
    EXPECT_TRUE(menu_closed()) << "a click outside left the menu open";
    EXPECT_EQ(hidden_now(d), (std::vector<long>{c}));
    EXPECT_TRUE(eventually_icons(x, {c}));
}

TEST_F(Clicks, ShowAllRestoresEveryWindow) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xcb_window_t a = client(d, "a", 100, 150);
    xcb_window_t b = client(d, "b", 250, 150);
    hide(d, a);
    hide(d, b);
    ASSERT_TRUE(eventually_icons(d.x, {a, b}));
    ASSERT_EQ(open_menu(), (std::vector<long>{a, b, 0}));
    ASSERT_TRUE(click_row(2));
    EXPECT_TRUE(menu_closed());
    EXPECT_TRUE(eventually([&] { return d.x.viewable(a) && d.x.viewable(b); }));
    EXPECT_TRUE(eventually_icons(d.x, {}));
    EXPECT_EQ(hidden_now(d), std::vector<long>{});
}

// Nobody holds the pointer: the test's own grab succeeds, and is let go.
bool pointer_free(xclient &x) {
    auto r = owned(xcb_grab_pointer_reply(x.c,
                                          xcb_grab_pointer(x.c, 0, x.root, 0, XCB_GRAB_MODE_ASYNC,
                                                           XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                           XCB_CURRENT_TIME),
                                          nullptr));
    xcb_ungrab_pointer(x.c, XCB_CURRENT_TIME);
    x.sync();
    return r && r->status == XCB_GRAB_STATUS_SUCCESS;
}

TEST_F(Clicks, TheLauncherHidesTheClientPickedAndEscapeCancels) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t w = client(d, "picked", 200, 200);
    xcb_window_t kept = client(d, "kept", 400, 200);
    // Under openbox the root's child there is the frame, not the client.
    ASSERT_NE(x.top_level(w), w);

    ASSERT_TRUE(click_icon(d, *icon_of(x, 0)));
    ASSERT_TRUE(eventually([&] { return picking(x); }, 10)) << "the pick never began";
    ASSERT_TRUE(click_at(d, 260, 245));
    EXPECT_TRUE(eventually([&] { return x.marked(w) && x.map_state(w) == 0; }))
        << "the client picked was not hidden";
    EXPECT_TRUE(eventually_icons(x, {w}));
    EXPECT_TRUE(eventually([&] { return !picking(x) && pointer_free(x); }, 10));

    ASSERT_TRUE(click_icon(d, *icon_of(x, 0)));
    ASSERT_TRUE(eventually([&] { return picking(x); }, 10)) << "the pick never began";
    ASSERT_TRUE(keys(d, {"Escape"}));
    EXPECT_TRUE(eventually([&] { return !picking(x) && pointer_free(x); }, 10))
        << "Escape did not end the pick";
    ASSERT_TRUE(click_at(d, 460, 245));
    // A hide that follows shows that the tray has handled the click before it.
    xcb_window_t later = client(d, "later", 100, 350);
    hide(d, later);
    EXPECT_TRUE(eventually_icons(x, {w, later}));
    EXPECT_TRUE(x.viewable(kept) && !x.marked(kept)) << "a click after Escape still picked";
}

// A window of the given _NET_WM_WINDOW_TYPE, 120x90 at x, y, mapped.
xcb_window_t typed(desktop &d, const std::string &type, std::int16_t x, std::int16_t y) {
    xcb_window_t w = d.x.create({.net_name = type,
                                 .mapped = false,
                                 .x = x,
                                 .y = y,
                                 .width = 120,
                                 .height = 90,
                                 .placed = true});
    d.x.set_atoms(w, "_NET_WM_WINDOW_TYPE", {type});
    d.x.map(w);
    return w;
}

struct refusal {
    const char *what;
    const char *type;  // of the window made there; none: nothing is
    std::int16_t x, y; // the window's place, or the point clicked
};

const refusal refusals[] = {
    {"a dock", "_NET_WM_WINDOW_TYPE_DOCK", 100, 300},
    {"a desktop", "_NET_WM_WINDOW_TYPE_DESKTOP", 300, 300},
    {"the bare root", nullptr, 630, 470},
};

// A click on a panel or on the desktop's background picks no window: they
// are the desktop's own, and the root is no window to hide.
TEST_F(Clicks, TheLauncherPicksNoDockDesktopOrRoot) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        xcb_window_t w = r.type ? typed(d, r.type, r.x, r.y) : XCB_NONE;
        ASSERT_TRUE(w == XCB_NONE || d.managed(w)) << "never managed";
        ASSERT_TRUE(eventually([&] { return stowin_idle(x); }));
        const std::string history = read_file(history_path);
        ASSERT_TRUE(click_icon(d, *icon_of(x, 0)));
        ASSERT_TRUE(eventually([&] { return picking(x); }, 10)) << "the pick never began";
        ASSERT_TRUE(w ? click_at(d, r.x + 60, r.y + 45) : click_at(d, r.x, r.y));
        // The pick's end is told once a hide that the click started runs.
        EXPECT_TRUE(eventually([&] { return !picking(x) && pointer_free(x) && stowin_idle(x); }))
            << "the pick did not end";
        EXPECT_EQ(read_file(history_path), history);
        EXPECT_TRUE(w == XCB_NONE || (x.viewable(w) && !x.marked(w))) << "it was hidden";
    }
    xcb_window_t w = client(d, "picked", 200, 150);
    ASSERT_TRUE(click_icon(d, *icon_of(x, 0)));
    ASSERT_TRUE(eventually([&] { return picking(x); }, 10)) << "the pick never began";
    ASSERT_TRUE(click_at(d, 260, 195));
    EXPECT_TRUE(eventually_icons(x, {w}));
    EXPECT_EQ(hidden_now(d), std::vector<long>{w});
}

// _NET_WM_WINDOW_TYPE as its type and the atoms it names: "ATOM NAME...",
// or "type N ..." for a type other than ATOM.
std::string window_type(xclient &x, xcb_window_t w) {
    property p = x.get(w, x.atom("_NET_WM_WINDOW_TYPE"));
    std::string text = p.type == XCB_ATOM_ATOM ? "ATOM" : "type " + std::to_string(p.type);
    std::optional<std::vector<std::string>> names = x.atom_names(w, "_NET_WM_WINDOW_TYPE");
    for (const std::string &name : names.value_or(std::vector<std::string>{}))
        text += " " + name;
    return text;
}

TEST_F(Clicks, TheTooltipAndTheMenuAreTypedWithAtoms) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    std::optional<icon> launcher = icon_of(x, 0);
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(move_to(d, launcher->x + launcher->width / 2, launcher->y + launcher->height / 2));
    std::optional<popup> tip;
    ASSERT_TRUE(eventually([&] {
        return (tip = find_popup(x, "stowin-tray-tooltip")).has_value();
    })) << "no tooltip came";
    EXPECT_EQ(window_type(x, tip->window), "ATOM _NET_WM_WINDOW_TYPE_TOOLTIP");
    ASSERT_TRUE(click_icon(d, *launcher, 3));
    std::optional<popup> m;
    ASSERT_TRUE(eventually([&] { return menu_rows(x) && (m = menu(x)); })) << "no menu came";
    EXPECT_EQ(window_type(x, m->window), "ATOM _NET_WM_WINDOW_TYPE_POPUP_MENU");
}

TEST_F(Clicks, AShowThatFailsKeepsTheIconAndSaysWhy) {
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t w = client(d, "stuck", 200, 200);
    hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {w}));
    ASSERT_TRUE(eventually([&] { return stowin_idle(x); }));
    // A history open to others is never used, and the tray's stowin has no
    // runtime directory to keep one in instead: the show fails.
    fs::permissions(history_path, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(click_icon(d, *icon_of(x, w)));
    EXPECT_TRUE(eventually([&] {
        return errors(*t->tray).find(history_path) != std::string::npos;
    })) << "the tray did not relay the failure; it said:\n"
        << errors(*t->tray);
    EXPECT_TRUE(icons_are(x, {w})) << "the icon went with the failed show";
    EXPECT_TRUE(x.marked(w) && x.map_state(w) == 0) << "the window came back";
    std::optional<std::string> text;
    EXPECT_TRUE(eventually([&] {
        std::optional<icon> i = icon_of(x, w);
        if (!i || !move_away(d) || !move_to(d, i->x + i->width / 2, i->y + i->height / 2))
            return false;
        eventually([&] { return (text = tooltip(x)).has_value(); }, 2);
        return text && text->rfind("[stowin] ", 0) == 0;
    })) << "the tooltip says "
        << text.value_or("nothing");
    fs::permissions(history_path, fs::perms::owner_read | fs::perms::owner_write);
    // Clicked again, with the history usable, it comes back.
    ASSERT_TRUE(click_icon(d, *icon_of(x, w)));
    EXPECT_TRUE(eventually([&] { return x.viewable(w) && !x.marked(w); }));
    EXPECT_TRUE(eventually_icons(x, {}));
}

} // namespace
