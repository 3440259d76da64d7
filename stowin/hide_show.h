// SPDX-License-Identifier: MIT
// Taking a window off screen and bringing windows back, each confirmed by
// the server and, under a manager, by the manager.
#pragma once

#include "lock.h"
#include "windows.h"

#include <vector>

namespace stowin {

enum class taken {
    down,
    failed,
    gone, // the window no longer exists
    held, // the manager did not let go of the window in time
};

// Unmaps the window, together with `requests` sent before it. Under a
// manager it is hidden only once the manager has let go of it, minimized
// or not: until then a map still pending there could put it back on
// screen. With nothing to wait for, the lock goes with the unmap.
taken take_down(const window_info &w, const display_start &d,
                std::vector<xcb_void_cookie_t> requests);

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
// to wait for and `last` set, the lock goes with the maps.
std::vector<return_of> bring_back(const std::vector<const window_info *> &windows,
                                  const display_start &d, bool last);

} // namespace stowin
