// SPDX-License-Identifier: MIT
#include "scripted_host.h"

#include "deskstatus_host.h"

#include <cstdarg>
#include <cstdlib>
#include <map>

namespace script {
namespace {

struct reading {
    bool number;
    uintmax_t value;
};

// A reading is not used up by a scan: it answers every pscanf of its path until replaced or
// removed.
std::map<std::string, reading> files;
double averages[3];
int loadavg_result = -1;

} // namespace

std::vector<scan> scans;

void serve(const std::string &path, uintmax_t value) { files[path] = {true, value}; }
void serve_garbage(const std::string &path) { files[path] = {false, 0}; }
void remove(const std::string &path) { files.erase(path); }

void loadavg(double one, double five, double fifteen, int result) {
    averages[0] = one;
    averages[1] = five;
    averages[2] = fifteen;
    loadavg_result = result;
}

} // namespace script

int pscanf(const char *path, const char *fmt, ...) {
    // Recorded before the lookup, so scans that fail are listed too.
    script::scans.push_back({path, fmt});
    auto it = script::files.find(path);
    if (it == script::files.end())
        return -1;
    if (!it->second.number)
        return 0;
    // fmt is recorded but never interpreted: whatever it says, the first variadic argument must be
    // a uintmax_t *. The two failure returns above leave the caller's variable untouched.
    va_list ap;
    va_start(ap, fmt);
    *va_arg(ap, uintmax_t *) = it->second.value;
    va_end(ap);
    return 1;
}

// Stands in for the C library's, so the formatting and failure paths of
// sysdemand can be checked with exact values.
extern "C" int getloadavg(double loadavg[], int nelem) noexcept {
    for (int i = 0; i < nelem && i < 3; i++)
        loadavg[i] = script::averages[i];
    // Independent of nelem and of the copy above: with a scripted -1, loadavg is still filled.
    return script::loadavg_result;
}
