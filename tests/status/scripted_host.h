// SPDX-License-Identifier: MIT
// Scripted pieces of the host for tests that need exact inputs: counter
// readings served through pscanf and load averages through getloadavg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace script {

struct scan {
    std::string path;
    std::string format;
};

extern std::vector<scan> scans; // every pscanf call, in order

// The next pscanf of path stores value and returns 1.
void serve(const std::string &path, uintmax_t value);
// The next pscanf of path fails as for text that is not a number.
void serve_garbage(const std::string &path);
// pscanf of path fails as for a missing file.
void remove(const std::string &path);

// getloadavg answers with these averages and this return value.
void loadavg(double one, double five, double fifteen, int result = 3);

} // namespace script
