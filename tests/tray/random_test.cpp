// SPDX-License-Identifier: MIT
// A seeded random run: hides, shows and restores, clicks on icons, tray
// hosts restarted and stowin-tray killed, interleaved; after each step the
// icons and the hidden windows agree, and no window is lost.
// STOWIN_TRAY_SEED repeats a run; STOWIN_TRAY_STEPS makes it longer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "eventually.h"
#include "messages.h"
#include "tray.h"

using namespace harness;
using namespace tray;

namespace {

// An empty fixture that only names the suite: open, the desktop `t` and the teardown come from
// TrayTest.
class Random : public TrayTest {};

// An unset or empty variable gives the fallback. Text that does not begin with a number reads as
// 0, which for STOWIN_TRAY_STEPS means no steps at all.
unsigned env_number(const char *name, unsigned fallback) {
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                            : fallback;
}

// Refers to the fixture's desktops, so it must not outlive them. All draws of step come from the
// one generator, in order: an added or dropped draw changes what a given seed does.
struct run_state {
    desktop &d;
    tray_desktop &t;
    std::vector<xcb_window_t> windows;
    std::mt19937 random;
    bool tint2 = false;

    // `from` must not be empty, or size() - 1 wraps round to the largest size_t; step tests each
    // list before it picks.
    template <class T> const T &pick(const std::vector<T> &from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    }

    std::vector<xcb_window_t> shown() {
        std::vector<xcb_window_t> out;
        for (xcb_window_t w : windows)
            if (d.x.viewable(w))
                out.push_back(w);
        return out;
    }
};

// One step, said in a line; false when it could not be taken.
std::string step(run_state &s) {
    std::vector<long> hidden = hidden_now(s.d);
    std::vector<xcb_window_t> shown = s.shown();
    // Seven draws, 0 to 6: hiding holds two of them, so it comes up twice as often as any other
    // step.
    switch (std::uniform_int_distribution<int>(0, 6)(s.random)) {
    case 0:
    case 1:
        if (shown.empty())
            return "nothing to hide";
        hide(s.d, s.pick(shown));
        return "hide";
    case 2:
        if (hidden.empty())
            return "nothing to show";
        s.d.stowin({"show", hex(static_cast<unsigned long>(s.pick(hidden)))});
        return "show";
    case 3: s.d.stowin({"restore"}); return "restore";
    case 4: {
        std::vector<long> targets = icon_targets(s.d.x);
        if (targets.empty())
            return "no icon to click";
        long target = s.pick(targets);
        // Looked up anew, as the icon may have moved or gone since the targets were read; a miss
        // is a line in the log, not a failure.
        std::optional<icon> i = icon_of(s.d.x, target);
        if (!i || !click_icon(s.d, *i))
            return "click missed";
        EXPECT_TRUE(eventually([&] { return s.d.x.viewable(static_cast<xcb_window_t>(target)); }))
            << "a click on " << hex(static_cast<unsigned long>(target)) << " did not show it";
        return "click";
    }
    case 5:
        s.t.kill_host();
        // Changes to tint2 only from trayer and only if it is installed; otherwise trayer is
        // started again.
        s.tint2 = !s.tint2 && host_installed(host("tint2"));
        EXPECT_TRUE(s.t.start_host(host(s.tint2 ? "tint2" : "trayer")));
        return s.tint2 ? "tray host now tint2" : "tray host now trayer";
    default:
        // SIGKILL leaves the program no time to tidy up, so the new one has to find the hidden
        // windows by itself.
        kill_now(*s.t.tray);
        EXPECT_TRUE(s.t.start_tray());
        return "stowin-tray killed and started again";
    }
}

TEST_F(Random, IconsAndHiddenWindowsAgreeAfterEveryStep) {
    open("trayer");
    // A skip or a fatal failure inside open returns from open alone, so the test has to leave by
    // itself.
    if (IsSkipped() || HasFatalFailure())
        return;
    const unsigned seed = env_number("STOWIN_TRAY_SEED", std::random_device{}());
    const unsigned steps = env_number("STOWIN_TRAY_STEPS", 25);
    std::printf("seed %u (STOWIN_TRAY_SEED=%u repeats this run), %u steps\n", seed, seed, steps);
    SCOPED_TRACE("seed " + std::to_string(seed));
    run_state s{*t->d, *t, {}, std::mt19937(seed)};
    for (int i = 0; i < 5; ++i)
        s.windows.push_back(client(s.d, "random " + std::to_string(i),
                                   static_cast<std::int16_t>(60 + 110 * i), 200));
    for (unsigned n = 1; n <= steps; ++n) {
        std::string what = step(s);
        std::printf("step %u: %s\n", n, what.c_str());
        SCOPED_TRACE("step " + std::to_string(n) + ": " + what);
        std::vector<long> hidden;
        // `hidden` is read again at each try; the last reading serves both the message and the
        // check for lost windows below.
        ASSERT_TRUE(eventually([&] {
            if (!stowin_idle(s.d.x))
                return false;
            hidden = hidden_now(s.d);
            return icons_are(s.d.x, hidden);
        })) << eventually_icons(s.d.x, hidden, 0).message()
            << "\n"
            << t->state();
        for (xcb_window_t w : s.windows) {
            bool listed =
                std::find(hidden.begin(), hidden.end(), static_cast<long>(w)) != hidden.end();
            EXPECT_TRUE(s.d.x.viewable(w) || listed) << hex(w) << " is lost";
        }
        ASSERT_FALSE(ended(*t->tray)) << errors(*t->tray);
    }
}

} // namespace
