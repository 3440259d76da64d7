// SPDX-License-Identifier: MIT
// A command's first batch, and the lock on the display that every change
// takes before it reads or changes a window.
#pragma once

#include "conversation.h"
#include "core.h"
#include "windows.h"

#include <cstdint>
#include <optional>

namespace stowin {

// The first batch of a command: the atoms, whether a manager runs and, when
// asked, the root's children. Requests sent just before it go out with it.
struct display_start {
    atoms a;
    bool manager = false;
    history tops;
    std::optional<std::uint32_t> current_desktop; // read under the lock
};

display_start start_display(bool with_tops);

// Two runs on one display must never interleave their changes to it, even
// when the history file is deleted under them and each locks a file of its
// own. So the lock lives on the server: ownership of a selection named for
// the tool and the screen, which the server takes back when the run ends or
// dies. Any client may take a selection from its owner, so a run looks and
// takes only when nobody owns it, both under one brief grab.
//
// Waits for the lock at most as long as for the history's, and reads under
// the grab the desktop in view and, when asked, the root's children, so
// that they are those that the run may change. The first round of `first`,
// when given, goes out under the grab too. False, reported, when the lock
// was not taken.
bool lock_display(display_start &screen, bool with_tops, window_search *first = nullptr);

} // namespace stowin
