// SPDX-License-Identifier: MIT
// The lock on the server that every change takes before it reads or
// changes a window, and the notice of each change it lets through.
#pragma once

#include "display.h"

#include <functional>

namespace stowin {

// Two runs on one server must never interleave their changes to it, even
// when the history file is deleted under them and each locks a file of its
// own; and no run may stall another client of the server. So the lock is a
// queue on the server, kept without a grab: each run makes a window of its
// own, appends it to a list on the first screen's root, takes the lock's
// selection from the run that came before it, and waits, by events, for the
// runs ahead of it to let go. A run lets go by destroying its window, which
// the server also does when the run dies, so a killed run holds no one up.
// Any client can write the list: what it holds is checked, and counts only
// where it names a window made as a run makes its own.
//
// `under_lock` sends what the run must read under the lock; it goes out
// with the lock's own requests, and once more after a wait, then after the
// screens' `what` are read again, the roots' children among them when
// `ask_tops` says that it uses them. Its answers are the caller's to
// collect. Waits at most as long as for the history's lock. False,
// reported, when the lock was not taken.
bool lock_display(display_start &d, unsigned what, const std::function<void()> &under_lock = {});

// Lets the next run go once what was sent before has been carried out.
// The command that took the lock sends it with its last requests, so that
// it costs no round of its own; once sent, it is not sent again.
void release_display();

// The run's end: the release, for a command that ended before it sent
// one, and what its answer asks for, sent before the connection closes. A run that had to
// tidy the queue keeps its window until then, so that no one behind it
// reads the queue half put back.
void finish_release();

// Tells every listener that this run has committed a change: `_STOWIN_CHANGES`
// on the first root, a count raised by one. It goes out with the next write,
// so that it travels with the change it tells of.
void announce_change();

} // namespace stowin
