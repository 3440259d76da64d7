// SPDX-License-Identifier: MIT
// Taking a window off screen and bringing windows back, each confirmed by
// the server and, under a manager, by the manager.
#pragma once

#include "lock.h"
#include "windows.h"

#include <vector>

namespace stowin {

// `held`: the manager did not let go of the window in time.
enum class taken { down, failed, held };

// Unmaps the window, together with `requests` sent before it. Under a
// manager it is hidden only once the manager has let go of it: until then
// a map still pending there could put it back on screen.
taken take_down(const window_info &w, const display_start &screen,
                std::vector<xcb_void_cookie_t> requests);

// Maps each window as it was, and says which came back: with no manager
// the map itself does that; under one, the window's MapNotify, or for one
// that its manager keeps mapped while minimized, its WM_STATE back at Normal.
std::vector<bool> bring_back(const std::vector<const window_info *> &windows,
                             const display_start &screen);

} // namespace stowin
