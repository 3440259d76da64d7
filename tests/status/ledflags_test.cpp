// SPDX-License-Identifier: MIT
// ledflags against a private Xvfb. Xvfb ignores LED requests through
// XChangeKeyboardControl, so the test drives the LEDs as a user would: with
// Caps Lock and Num Lock key presses through XTEST.

#include "deskstatus.h"
#include "deskstatus_host.h"
#include "status_internal.h"
#include "test_host.h"
#include "xvfb.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr unsigned long caps = 1, num = 2;

unsigned long server_leds(Display *d) {
    XKeyboardState state{};
    XGetKeyboardControl(d, &state);
    return state.led_mask & (caps | num);
}

// Presses the lock keys whose LED differs from wanted.
void set_leds(unsigned long wanted) {
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (auto [led, sym] : {std::pair{caps, XK_Caps_Lock}, std::pair{num, XK_Num_Lock}}) {
        if ((server_leds(d) & led) == (wanted & led))
            continue;
        KeyCode code = XKeysymToKeycode(d, sym);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XSync(d, False);
    }
    EXPECT_EQ(server_leds(d), wanted);
    XCloseDisplay(d);
}

struct format_case {
    const char *format;
    const char *off, *caps_on, *num_on, *both_on;
};

// What each format shows with no LED, Caps Lock, Num Lock and both on.
const format_case formats[] = {
    {"cn", "cn", "Cn", "cN", "CN"},
    {"CN", "cn", "Cn", "cN", "CN"},
    {"nc", "nc", "nC", "Nc", "NC"},
    {"c?n?", "", "c", "n", "cn"},
    {"C?N?", "", "C", "N", "CN"},
    {"C?", "", "C", "", "C"},
    {"n?c", "c", "C", "nc", "nC"},
    {"x c", "c", "C", "c", "C"},
    {"nnnnc", "nnnn", "nnnn", "NNNN", "NNNN"},
    // The ? in fifth place is beyond the four characters read.
    {"xyzc?", "c", "C", "c", "C"},
    // The n in last place has no ? after it within the four.
    {"c??n", "n", "cn", "N", "cN"},
    {"?c", "c", "C", "c", "C"},
    {"", "", "", "", ""},
    {"xyz", "", "", "", ""},
};

const char *expected(const format_case &c, unsigned long mask) {
    const char *by_mask[] = {c.off, c.caps_on, c.num_on, c.both_on};
    return by_mask[mask];
}

TEST(Ledflags, RendersFormatsForTheServersLeds) {
    for (unsigned long mask : {0ul, caps, num, caps | num, 0ul}) {
        set_leds(mask);
        for (const auto &c : formats) {
            SCOPED_TRACE(std::string("format '") + c.format + "', mask " + std::to_string(mask));
            host::reset();
            std::memset(buf, '#', 16);
            const char *text = ledflags(c.format);
            ASSERT_EQ(text, buf);
            EXPECT_STREQ(text, expected(c, mask));
            EXPECT_TRUE(host::warnings.empty());
        }
    }
}

TEST(Ledflags, RenderingIgnoresOtherMaskBitsAndStaysInFiveBytes) {
    for (const auto &c : formats) {
        for (unsigned long mask = 0; mask < 4; mask++) {
            SCOPED_TRACE(std::string("format '") + c.format + "', mask " + std::to_string(mask));
            char out[6];
            std::memset(out, '#', sizeof out);
            EXPECT_STREQ(ledflags_render(out, c.format, mask | ~3ul), expected(c, mask));
            EXPECT_EQ(out[5], '#');
        }
    }
}

TEST(Ledflags, UnopenableDisplayWarnsAndGivesNull) {
    const std::string display = testx::xvfb_display();
    // No display at all, and one where nothing listens.
    for (const char *value : {static_cast<const char *>(nullptr), ":65000"}) {
        SCOPED_TRACE(value ? value : "DISPLAY unset");
        host::reset();
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(ledflags("cn"), nullptr);
        EXPECT_EQ(host::warnings, std::vector<std::string>{"XOpenDisplay: Failed to open display"});
    }
    setenv("DISPLAY", display.c_str(), 1);
}

} // namespace
