// A private Xvfb for the suite: started once per test process, on a free
// display chosen by the server itself, and never the user's own display.
#pragma once

#include <string>

namespace testx {

// Starts Xvfb (with -noreset, so state survives between clients) and points
// DISPLAY at it. Ends the whole process with status 1 when that fails:
// a gtest environment whose SetUp fails would only mark tests skipped.
void start_xvfb();

// Stops the server started by start_xvfb, if any.
void stop_xvfb();

// The DISPLAY value of the running server, for example ":7".
const std::string &xvfb_display();

} // namespace testx
