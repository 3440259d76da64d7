// SPDX-License-Identifier: MIT
// The history this user keeps, as the commands open and change it.
#pragma once

#include "core.h"

#include <xcb/xproto.h>

#include <optional>
#include <vector>

namespace stowin {

bool contains(const history &ids, window_id id);
history without(history ids, const std::vector<xcb_window_t> &windows);

// The history this user keeps, wherever it lives: found and opened at once.
locked_history find_history(intent why);

// Opens the history for a change, under the display's lock, making it when
// it is missing, so that a run that makes the file anew waits for this one.
// Unset, reported, when it cannot be used.
std::optional<locked_history> open_or_create();

} // namespace stowin
