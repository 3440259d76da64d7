// SPDX-License-Identifier: MIT
// Caps Lock and Num Lock LEDs as letters.

#include "deskstatus.h"
#include "deskstatus_host.h"
#include "status_internal.h"

#include <X11/Xlib.h>
#include <ctype.h>
#include <string.h>

namespace {

constexpr unsigned long caps_led = 1;
constexpr unsigned long num_led = 2;
constexpr size_t format_max = 4;

} // namespace

extern "C" const char *ledflags_render(char *out, const char *format, unsigned long led_mask) {
    size_t len = strnlen(format, format_max);
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(format[i]);
        int lower = tolower(c);
        if (lower != 'c' && lower != 'n')
            continue;
        bool on = (led_mask & (lower == 'c' ? caps_led : num_led)) != 0;
        if (i + 1 < len && format[i + 1] == '?') {
            // Shown only while on, as written; the '?' itself renders nothing.
            if (on)
                out[n++] = static_cast<char>(c);
        } else {
            out[n++] = static_cast<char>(on ? toupper(c) : lower);
        }
    }
    out[n] = '\0';
    return out;
}

extern "C" const char *ledflags(const char *format) {
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        warn("XOpenDisplay: Failed to open display");
        return nullptr;
    }
    XKeyboardState state{};
    XGetKeyboardControl(dpy, &state);
    // Done with the server before any formatting.
    XCloseDisplay(dpy);
    return ledflags_render(buf, format, state.led_mask);
}
