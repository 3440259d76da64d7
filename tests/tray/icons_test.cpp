// SPDX-License-Identifier: MIT
// Each real tray host beside openbox: the icons show the hidden windows'
// own images, in the order hidden, and a click brings a window back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "eventually.h"
#include "tray.h"

using namespace harness;
using namespace tray;

namespace {

// Gives windows images of known colours, hides them, and judges the icons by the pixels that reach
// the screen, by their geometry and by what a click does. Each fixture takes a parameter (a host's
// name, a panel colour, an icon size or a screen edge), and the suites instantiated beside the
// tests supply the values. A body opens the desktop for its parameter, leaves if that was skipped
// or failed, then makes and hides its windows and waits for the icons to dock. Docking can come
// before drawing, so pixels are polled until they are right, and the last reading is kept for the
// failure message.
const std::uint32_t corners[4] = {0xffff0000U, 0xff00ff00U, 0xff0000ffU, 0xffffff00U};

class RealTray : public TrayTest, public ::testing::WithParamInterface<std::string> {};

// Each colour is led by a space, so the text follows straight on from the words of a failure
// message.
std::string colours_text(const std::vector<std::uint32_t> &colours) {
    std::string text;
    for (std::uint32_t c : colours)
        text += " " + colour_text(c);
    return text;
}

// Covers three sources of an icon in one tray: _NET_WM_ICON, a WM_HINTS pixmap, and a window with
// neither. The click comes last because it takes away an icon that the earlier checks read.
TEST_P(RealTray, IconsShowEachWindowsImageAndAClickShowsIt) {
    open(GetParam());
    // A skip or fatal failure inside open() returns from open() alone, so the body has to look for
    // it and leave before it touches the desktop.
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    // Two sizes, so that whichever the tray's size is nearest, it has the
    // same four colours.
    xcb_window_t own = client(d, "own image", 150, 100);
    // _NET_WM_ICON holds its images end to end, each led by its width and height, so appending the
    // second vector gives one property with both sizes: 2 + 16 × 16 words, then 2 + 64 × 64.
    std::vector<std::uint32_t> images = quadrants(16, corners);
    for (std::uint32_t item : quadrants(64, corners))
        images.push_back(item);
    set_net_icon(x, own, images);
    // Set before the map: openbox gives a client that has no image its own
    // default one in _NET_WM_ICON when it manages it.
    xcb_window_t hinted = x.create({.net_name = "hinted image",
                                    .mapped = false,
                                    .x = 300,
                                    .y = 100,
                                    .width = 120,
                                    .height = 90,
                                    .placed = true});
    set_hints_icon(x, hinted, 0x00c0c0, 32);
    x.map(hinted);
    ASSERT_TRUE(d.managed(hinted));
    // With that property present the tray could draw from it, and the WM_HINTS image would go
    // untested.
    ASSERT_FALSE(x.get(hinted, x.atom("_NET_WM_ICON")).present);
    xcb_window_t plain = client(d, "no image", 150, 250);
    // Erased only once the window is managed, since openbox adds its default image at that point.
    x.erase(plain, "_NET_WM_ICON");
    x.sync();
    for (xcb_window_t w : {own, hinted, plain})
        hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {own, hinted, plain}));

    // The screen's pixels are what is read, so that an icon of the tray's
    // 32-bit visual (tint2's) is checked as it is composited, as is one of the root's.
    for (const icon &i : icons(x))
        EXPECT_EQ(depth_of(x, i.window), icon_depth_wanted(x)) << "the icon of " << i.target;
    std::vector<std::uint32_t> seen;
    bool right = eventually(
        [&] {
            // The dereference relies on the icons having been found docked above; nothing has been
            // shown or destroyed since.
            seen = quadrant_colours(x, *icon_of(x, own));
            // Compared place by place, so a flipped or turned image fails. The mask drops the
            // alpha byte: 0xffff0000 is compared as 0xff0000.
            for (int q = 0; q < 4; ++q)
                if (!near_colour(seen[q], corners[q] & 0xffffffU))
                    return false;
            return true;
        },
        10);
    EXPECT_TRUE(right) << "_NET_WM_ICON's quadrants show as" << colours_text(seen);
    right = eventually(
        [&] {
            seen = quadrant_colours(x, *icon_of(x, hinted));
            for (std::uint32_t c : seen)
                if (!near_colour(c, 0x00c0c0))
                    return false;
            return true;
        },
        10);
    EXPECT_TRUE(right) << "the WM_HINTS pixmap shows as" << colours_text(seen);
    // No particular image is expected here, only that something is drawn: a blank icon would have
    // a single colour.
    EXPECT_TRUE(eventually([&] { return colour_count(x, *icon_of(x, plain)) >= 2; }, 10))
        << "a window with no image of its own has a blank icon";

    ASSERT_TRUE(click_icon(d, *icon_of(x, own)));
    // Both parts are needed: a window that is on screen but still marked has not been fully
    // brought back.
    EXPECT_TRUE(eventually([&] { return x.viewable(own) && !x.marked(own); }))
        << "a click on its icon did not bring the window back";
    EXPECT_TRUE(eventually_icons(x, {hinted, plain}));
    // Asks for the hidden windows as well, so the icons and the list must agree on what is left
    // and in which order.
    EXPECT_EQ(hidden_now(d), (std::vector<long>{hinted, plain}));
}

// Under the clear margin of a window's image the icon shows the panel, on a
// light panel and a dark one, whether or not a compositing manager runs:
// an icon of an alpha visual that nothing blends shows black there.
struct panel_case {
    std::string host;
    std::uint32_t panel; // 0xRRGGBB
    bool composited;
};

// GoogleTest finds this by its name and the argument's type, and uses it to print the parameter in
// place of its raw bytes.
void PrintTo(const panel_case &c, std::ostream *os) {
    *os << c.host << " " << colour_text(c.panel) << (c.composited ? " composited" : "");
}

class PanelBehind : public TrayTest, public ::testing::WithParamInterface<panel_case> {};

TEST_P(PanelBehind, ShowsUnderTheClearPixelsOfAnIcon) {
    const panel_case &c = GetParam();
    host_row row = host(c.host);
    // Row is a local copy, so these changes last for this test alone.
    row.panel = c.panel;
    row.composited = c.composited;
    open(row);
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    // Red within a clear margin a quarter of the side wide.
    const int side = 32;
    // The braces make a vector of two words, the width and height that lead the image; parentheses
    // would make 32 words instead.
    std::vector<std::uint32_t> image{side, side};
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < side; ++i) {
            // With a side of 32, rows and columns 8 to 23 are opaque red, and 0 to 7 and 24 to 31
            // are fully clear.
            bool inside = y >= side / 4 && y < side * 3 / 4 && i >= side / 4 && i < side * 3 / 4;
            image.push_back(inside ? 0xffff0000U : 0x00000000U);
        }
    xcb_window_t w = client(d, "clear margin");
    set_net_icon(x, w, image);
    hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {w}));
    for (const icon &i : icons(x))
        EXPECT_EQ(depth_of(x, i.window), icon_depth_wanted(x)) << "the icon of " << i.target;

    // Declared outside the lambda so that the messages below can give the last colours read.
    std::uint32_t corner = 0, centre = 0;
    auto right = [&] {
        return eventually(
            [&] {
                std::optional<icon> i = icon_of(x, w);
                if (!i)
                    return false;
                // One pixel in from the corner lies in the clear margin, which is a quarter of the
                // icon wide: 6 px on an icon of 24.
                std::vector<std::uint32_t> at = screen_pixels(x, i->x + 1, i->y + 1, 1, 1);
                std::vector<std::uint32_t> mid =
                    screen_pixels(x, i->x + i->width / 2, i->y + i->height / 2, 1, 1);
                if (at.empty() || mid.empty())
                    return false;
                corner = at[0];
                centre = mid[0];
                // The corner alone would match the panel even if nothing had been drawn; the red
                // middle shows that the image is there.
                return near_colour(corner, c.panel) && near_colour(centre, 0xff0000);
            },
            10);
    };
    EXPECT_TRUE(right()) << "the clear margin shows " << colour_text(corner) << " on a panel of "
                         << colour_text(c.panel) << ", the image's middle " << colour_text(centre);
    if (!c.composited)
        return;
    // The compositor gone, the icons take a visual that needs none.
    desktop::end(t->compositor_pid);
    // The wanted depth has to leave 32 first. Until the end of the compositor is noticed, the old
    // icon still has the wanted depth, and comparing the two alone would pass at once.
    EXPECT_TRUE(eventually([&] {
        std::optional<icon> i = icon_of(x, w);
        return i && icon_depth_wanted(x) != 32 && depth_of(x, i->window) == icon_depth_wanted(x);
    })) << "the icon kept its alpha visual";
    // The colours are read again because the icon now has another visual, and its clear pixels
    // must still show the panel without blending.
    EXPECT_TRUE(right()) << "with the compositor gone, the clear margin shows "
                         << colour_text(corner) << ", the image's middle " << colour_text(centre);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PanelBehind,
                         ::testing::Values(panel_case{"tint2", 0xd8d8d8, false},
                                           panel_case{"tint2", 0x303848, false},
                                           panel_case{"tint2", 0xd8d8d8, true},
                                           panel_case{"xfce4-panel", 0xd8d8d8, false},
                                           panel_case{"xfce4-panel", 0x303848, false},
                                           panel_case{"trayer", 0xd8d8d8, false},
                                           panel_case{"trayer", 0x303848, false}),
                         [](const auto &info) {
                             const panel_case &c = info.param;
                             std::string host = c.host;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so xfce4-panel becomes xfce4_panel.
                             std::replace(host.begin(), host.end(), '-', '_');
                             // Any colour but the light one is named dark, so a third colour for
                             // the same host would need a suffix of its own: test names must be
                             // unique.
                             return host + (c.panel == 0xd8d8d8 ? "_light" : "_dark") +
                                    (c.composited ? "_composited" : "");
                         });

// At any size the tray gives its icons, an icon takes that size, square,
// and its image fills it.
struct size_case {
    std::string host;
    int size;
};

void PrintTo(const size_case &c, std::ostream *os) { *os << c.host << " " << c.size; }

class SlotSize : public TrayTest, public ::testing::WithParamInterface<size_case> {};

// The image is one opaque colour, so a corner that shows anything else is a part of the icon that
// the image does not reach.
TEST_P(SlotSize, TheIconTakesTheTraysSizeAndItsImageFillsIt) {
    const size_case &c = GetParam();
    host_row row = host(c.host);
    row.icon_size = c.size;
    open(row);
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t w = client(d, "sized");
    set_net_icon(x, w, solid(64, 0xff00c000U));
    hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {w}));

    std::optional<icon> i;
    // Hides the file's array of the same name within this test; here it holds the two pixels read
    // from the icon.
    std::vector<std::uint32_t> corners;
    bool filled = eventually(
        [&] {
            i = icon_of(x, w);
            // The icon must be exactly square but may miss the size asked for by 2 px: for 24,
            // widths of 22 to 26 pass.
            if (!i || i->width != i->height || std::abs(i->width - c.size) > 2)
                return false;
            // The poll may run many times; without this, the first reading would be judged again
            // on each pass.
            corners.clear();
            // One pixel in from the top left and bottom right: on an icon of 24, at 1,1 and 22,22.
            // An image drawn too small or to one side misses at least one of them.
            for (auto [dx, dy] : {std::pair{1, 1}, std::pair{i->width - 2, i->height - 2}}) {
                std::vector<std::uint32_t> p = screen_pixels(x, i->x + dx, i->y + dy, 1, 1);
                // A pixel that could not be read still adds an entry, so that corners[1] exists
                // when it is compared.
                corners.push_back(p.empty() ? 0xdeadbeefU : p[0]);
            }
            return near_colour(corners[0], 0x00c000) && near_colour(corners[1], 0x00c000);
        },
        10);
    EXPECT_TRUE(filled) << "the icon is " << (i ? std::to_string(i->width) : "-") << "x"
                        << (i ? std::to_string(i->height) : "-") << " for a tray of " << c.size
                        << " px, its corners" << colours_text(corners);
}

// Two hosts by five sizes make ten cases.
std::vector<size_case> size_cases() {
    std::vector<size_case> cases;
    for (const char *h : {"trayer", "tint2"})
        for (int size : {16, 24, 32, 48, 64})
            cases.push_back({h, size});
    return cases;
}

// Names such as trayer_16 need no replacing, as neither host has a hyphen; a host that has one
// would need it, as in the other suites.
INSTANTIATE_TEST_SUITE_P(Hosts, SlotSize, ::testing::ValuesIn(size_cases()), [](const auto &info) {
    return info.param.host + "_" + std::to_string(info.param.size);
});

// The tooltip of a large icon, at each edge of the screen: beside the icon,
// covering neither it nor the panel's side of it, and on the screen.
class TooltipPlace : public TrayTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(TooltipPlace, IsBesideTheIconAndOnTheScreen) {
    host_row row = host("trayer");
    row.edge = GetParam();
    row.icon_size = 48;
    open(row);
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t w = client(d, "a tooltip's place", 400, 300);
    hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {w}));
    const xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    std::optional<icon> i;
    std::optional<popup> tip;
    bool shown = eventually([&] {
        // The icon is looked up again on each pass, so that its place and the tooltip's come from
        // the same try.
        i = icon_of(x, w);
        if (!i || !move_away(d) || !move_to(d, i->x + i->width / 2, i->y + i->height / 2))
            return false;
        eventually([&] { return (tip = find_popup(x, "stowin-tray-tooltip")).has_value(); }, 2);
        return tip.has_value();
    });
    ASSERT_TRUE(shown) << "no tooltip";
    // Two rectangles are apart when one lies wholly past the other on at least one side. Edges
    // that just touch count as apart.
    const bool apart = tip->x >= i->x + i->width || tip->x + tip->width <= i->x ||
                       tip->y >= i->y + i->height || tip->y + tip->height <= i->y;
    EXPECT_TRUE(apart) << "the tooltip at " << tip->x << "," << tip->y << " " << tip->width << "x"
                       << tip->height << " covers the icon at " << i->x << "," << i->y << " "
                       << i->width << "x" << i->height;
    // Off the panel's side that faces the middle of the screen.
    const std::string &edge = GetParam();
    // The last branch stands for "right", the one edge left; a new value in the suite would fall
    // into it.
    const bool inward = edge == "top"      ? tip->y >= i->y + i->height
                        : edge == "bottom" ? tip->y + tip->height <= i->y
                        : edge == "left"   ? tip->x >= i->x + i->width
                                           : tip->x + tip->width <= i->x;
    EXPECT_TRUE(inward) << "the tooltip at " << tip->x << "," << tip->y
                        << " is not on the inner side of a panel at the " << edge;
    // A gap is negative on a side where the tooltip does not clear the icon, so the largest is the
    // distance between them. For a 48 px icon at 100,0 and an 80x20 tooltip at 90,52 the gaps are
    // -70, -58, -72 and 4, giving 4.
    const int near = std::max({i->x - (tip->x + tip->width), tip->x - (i->x + i->width),
                               i->y - (tip->y + tip->height), tip->y - (i->y + i->height)});
    EXPECT_LE(near, 16) << "the tooltip is " << near << " px away from the icon";
    // The far edges are compared with <= because x + width is the first column past the tooltip,
    // so one flush with the screen's edge passes.
    EXPECT_TRUE(tip->x >= 0 && tip->y >= 0 && tip->x + tip->width <= s->width_in_pixels &&
                tip->y + tip->height <= s->height_in_pixels)
        << "the tooltip leaves the screen at " << tip->x << "," << tip->y;
}

INSTANTIATE_TEST_SUITE_P(Edges, TooltipPlace, ::testing::Values("top", "bottom", "left", "right"),
                         [](const auto &info) { return info.param; });

// Taken from the table of hosts, so a host added there is tested here as well.
std::vector<std::string> host_names() {
    std::vector<std::string> names;
    for (const host_row &row : hosts())
        names.push_back(row.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Hosts, RealTray, ::testing::ValuesIn(host_names()), [](const auto &info) {
    std::string name = info.param;
    // Edits a copy of the host's name for the test's name only; the parameter given to open()
    // keeps its hyphen.
    for (char &c : name)
        c = c == '-' ? '_' : c;
    return name;
});

} // namespace
