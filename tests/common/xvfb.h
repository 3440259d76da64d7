// SPDX-License-Identifier: MIT
// A private Xvfb for the suite: started once per test process, on a free
// display chosen by the server itself, and never the user's own display.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testx {

// Starts Xvfb (with -noreset, so state survives between clients) and points
// DISPLAY at it. Ends the whole process with status 1 when that fails:
// a gtest environment whose SetUp fails would only mark tests skipped.
void start_xvfb();

// Stops the server started by start_xvfb, if any.
void stop_xvfb();

// Another server of the test's own, for instance with a window manager or
// for a restart; -listen tcp among the arguments opens its TCP port.
struct server {
    pid_t pid = -1;
    std::string display; // ":7"
};
server start_server(const std::vector<std::string> &extra_args = {});
void stop_server(server &s);

// The DISPLAY value of the running server, for example ":7".
const std::string &xvfb_display();

} // namespace testx
