// SPDX-License-Identifier: MIT
// The one wait of the tests: for a state that other processes bring about.
#pragma once

#include <functional>

namespace harness {

// Polls until `done` holds, and gives up once `seconds` have passed with a
// last look then. X servers, managers and traced runs get there in their
// own time, so a fixed sleep would be either slow or flaky; the bound only
// decides when a state that never comes fails, and a loaded machine can
// keep a manager busy with a burst of clients for seconds.
bool eventually(const std::function<bool()> &done, double seconds = 30);

} // namespace harness
