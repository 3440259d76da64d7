// SPDX-License-Identifier: MIT
// A recording host for the status components: it implements the host
// interface and keeps what the components pass to bprintf, fmt_human and
// warn. pscanf comes from a separate file, scripted or real, so each test
// binary picks one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct human_call {
    uintmax_t num;
    int base;
};

extern std::vector<std::string> printed;   // texts bprintf produced
extern std::vector<human_call> humans;     // arguments of fmt_human
extern std::vector<std::string> warnings;  // formatted warn messages

// Clears the records and sets interval to 1000.
void reset();

} // namespace host
