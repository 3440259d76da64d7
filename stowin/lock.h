// SPDX-License-Identifier: MIT
// The lock on the server that every change takes before it reads or
// changes a window.
#pragma once

#include "display.h"

#include <functional>

namespace stowin {

// Two runs on one server must never interleave their changes to it, even
// when the history file is deleted under them and each locks a file of its
// own; and no run may stall another client of the server. So the lock is a
// queue on the server, kept without a grab: each run appends its own
// window to a list on the first screen's root and reads the list back in
// the same write, and waits, by events, for the runs whose windows come
// before its own to end. The server destroys a run's window when the run
// ends or dies, so a killed run holds no one up.
//
// `under_lock` sends what the run must read under the lock; it goes out
// with the lock's own requests, and once more after a wait, then after the
// screens' `what` are read again, the roots' children among them when
// `ask_tops` says that it uses them. Its answers are the caller's to
// collect. Waits at most as long as for the history's lock. False,
// reported, when the lock was not taken.
bool lock_display(display_start &d, unsigned what, const std::function<void()> &under_lock = {});

// Lets the next run go once what was sent before has been carried out:
// sent with a command's last requests, so that it costs no round of its
// own; the run's end sends it when the command did not.
void release_display();

} // namespace stowin
