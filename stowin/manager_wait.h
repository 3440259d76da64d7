// SPDX-License-Identifier: MIT
// The wait for the window manager to carry out a map or an unmap.
#pragma once

#include "conversation.h"
#include "display.h"
#include "windows.h"

#include <vector>

namespace stowin {

// Under a manager, a map or an unmap of a client is a request to it, which
// it carries out in its own time, and may drop while it is still busy with
// the window's last change. The server's answer says nothing of that, so a
// command waits for the window's own notifications: for each window at
// most a second without the manager acting on any of them.

// Selected before the request, so that no notification can come too early.
void watch_window(xcb_window_t window);

enum class until {
    mapped,    // MapNotify: the manager has put it back on screen
    withdrawn, // the manager has let go of it, after every earlier request
};

struct awaited {
    const window_info *window;
    bool done = false;
    bool gone = false;        // destroyed meanwhile
    bool asked_again = false; // a dropped map is sent once more
    bool read_state = false;  // WM_STATE changed to a value still unread
    bool kept_mapped = false; // minimized but mapped: back once WM_STATE is Normal
    bool only_watch = false;  // a map dropped is not asked again
    bool framed = false;      // last seen in a window other than a root
};

void await_manager(std::vector<awaited> &windows, until goal, const atoms &a);

// Waits until each screen's manager has handled what came before now: it
// handles its events in order, and passes on the resize of a window it does
// not manage. True when every one did in time.
bool manager_caught_up(const std::vector<screen_view> &screens);

} // namespace stowin
