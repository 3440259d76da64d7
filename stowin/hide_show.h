// SPDX-License-Identifier: MIT
// Taking a window off screen and bringing windows back, each confirmed by
// the server and, under a manager, by the manager.
#pragma once

#include "display.h"
#include "windows.h"

#include <functional>
#include <vector>

namespace stowin {

// What a command sends with its last write, so that it costs no round trip
// of its own: the lock's release. A step whose write may be the last sends
// it just before that write's confirm, when it waits for nothing after it.
using with_last_write = std::function<void()>;

enum class taken {
    down,
    failed,
    gone, // the window no longer exists
    held,       // the manager did not let go of the window in time
    unanswered, // nor answered anything: stopped, or hung
};

// Unmaps the window, together with `requests` sent before it. Under a
// manager it is hidden only once the manager has let go of it, minimized
// or not: until then a map still pending there could put it back on
// screen. With nothing to wait for, `last` goes with the unmap.
taken take_down(const window_info &w, const display_start &d,
                std::vector<xcb_void_cookie_t> requests, const with_last_write &last);

enum class brought {
    back,
    not_back,
    gone,      // the window no longer exists
    kept_away, // managed again, on a desktop out of view that its manager keeps it on
};

struct return_of {
    brought how = brought::not_back;
    bool mark_dropped = false; // its mark went with the map
};

// Maps each window as it was, and says which came back: with no manager
// the map itself does that, and the mark of a window this tool hid goes
// with it; under one, the window's MapNotify, or for one that its manager
// keeps mapped while minimized, its WM_STATE back at Normal. With nothing
// to wait for, `last` goes with the maps.
std::vector<return_of> bring_back(const std::vector<const window_info *> &windows,
                                  const display_start &d, const with_last_write &last = {});

} // namespace stowin
