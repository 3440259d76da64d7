// SPDX-License-Identifier: MIT
// At rest the tray costs nothing: no system call while idle, and a bounded
// memory with many large icons. Counts and bounds, never times.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "eventually.h"
#include "traced.h"
#include "tray.h"

using namespace harness;
using namespace tray;

namespace {

class Idle : public TrayTest {};

// Of the calls strace logged, those the tray made on its own: strace's
// attach and detach interrupt its wait, which it then resumes.
std::vector<std::string> own_calls(const std::string &log) {
    std::vector<std::string> calls;
    for (const call &c : parse_trace(log))
        if (c.name != "restart_syscall")
            calls.push_back(c.text.substr(0, 100));
    return calls;
}

TEST_F(Idle, AnIdleTrayMakesNoSystemCall) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xcb_window_t w = client(d, "idle", 200, 200);
    hide(d, w);
    ASSERT_TRUE(eventually_icons(d.x, {w}));
    ASSERT_TRUE(move_away(d));
    ASSERT_TRUE(eventually([&] { return stowin_idle(d.x); }));
    const std::string log = (d.home / "idle.trace").string();
    child strace = attach_strace(t->tray->c.pid, {"-o", log});
    // The length of the look, not a wait for a state: any timer or poll of
    // a few seconds or less shows in it as a call.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    detach(strace);
    std::vector<std::string> calls = own_calls(read_file(log));
    EXPECT_TRUE(calls.empty()) << calls.size() << " system calls while idle:\n" << rows(calls);
}

// AddressSanitizer's shadow memory is no measure of the tray's own: the
// sanitized build leaves the bound to the plain one.
#if !defined(__SANITIZE_ADDRESS__)
long rss_kb(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Fifty hidden windows whose icons are 256x256, docked.
void fifty_large_icons(desktop &d, std::vector<long> &ids) {
    ids = large_icon_windows(d, 50);
    for (long id : ids)
        ASSERT_TRUE(d.managed(static_cast<xcb_window_t>(id)));
    for (long id : ids)
        hide(d, static_cast<xcb_window_t>(id));
    ASSERT_TRUE(eventually_icons(d.x, ids, 60));
    ASSERT_TRUE(eventually([&] { return stowin_idle(d.x); }));
}

TEST_F(Idle, FiftyLargeIconsTakeUnder10MB) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    std::vector<long> ids;
    fifty_large_icons(*t->d, ids);
    if (HasFatalFailure())
        return;
    long kb = rss_kb(t->tray->c.pid);
    std::printf("resident with 50 icons of 256x256: %ld kB\n", kb);
    EXPECT_GT(kb, 0);
    EXPECT_LT(kb, 10 * 1024);
}

// Font caches mapped into the tray: they would stay there for good.
std::vector<std::string> font_caches(pid_t pid) {
    std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);)
        if (line.find(".cache-") != std::string::npos)
            found.push_back(line);
    return found;
}

// Fifty icons do not all fit in the tray on the screen: one of those that do.
std::optional<icon> icon_on_screen(xclient &x) {
    const xcb_screen_t *scr = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    for (const icon &i : icons(x))
        if (i.target > 0 && i.x >= 0 && i.y >= 0 && i.x + i.width <= scr->width_in_pixels &&
            i.y + i.height <= scr->height_in_pixels)
            return i;
    return std::nullopt;
}

// Text is what costs: the fonts and their caches. The bound holds once a
// tooltip and the menu have been drawn too.
TEST_F(Idle, FiftyLargeIconsTakeUnder10MBAfterATooltipAndTheMenu) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    std::vector<long> ids;
    fifty_large_icons(d, ids);
    if (HasFatalFailure())
        return;
    std::optional<icon> i = icon_on_screen(d.x);
    ASSERT_TRUE(i && move_to(d, i->x + i->width / 2, i->y + i->height / 2));
    std::optional<std::string> text;
    ASSERT_TRUE(eventually([&] { return (text = tooltip(d.x)) && text->rfind("large ", 0) == 0; }))
        << "the tooltip says " << text.value_or("nothing");
    ASSERT_TRUE(click_icon(d, *i, 3));
    ASSERT_TRUE(eventually([&] { return menu_rows(d.x).has_value(); })) << "no menu came";
    ASSERT_TRUE(keys(d, {"Escape"}));
    ASSERT_TRUE(eventually([&] { return !menu(d.x); })) << "Escape left the menu open";
    ASSERT_TRUE(move_away(d));
    ASSERT_TRUE(eventually([&] { return !tooltip(d.x); }));
    long kb = rss_kb(t->tray->c.pid);
    std::printf("resident with 50 icons of 256x256, after a tooltip and the menu: %ld kB\n", kb);
    EXPECT_GT(kb, 0);
    EXPECT_LT(kb, 10 * 1024);
    std::vector<std::string> caches = font_caches(t->tray->c.pid);
    EXPECT_TRUE(caches.empty()) << rows(caches);
}
#endif

} // namespace
