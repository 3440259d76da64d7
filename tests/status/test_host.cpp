// SPDX-License-Identifier: MIT
#include "test_host.h"

#include "deskstatus_host.h"

#include <cstdarg>
#include <cstdio>

// Shared by bprintf and fmt_human, so the next call of either overwrites the text behind a pointer
// returned earlier.
char buf[1024];
uint32_t interval = 1000;

namespace host {

std::vector<std::string> printed;
std::vector<human_call> humans;
std::vector<std::string> warnings;

void reset() {
    printed.clear();
    humans.clear();
    warnings.clear();
    interval = 1000;
}

} // namespace host

namespace {

int vformat(char *out, size_t size, const char *fmt, va_list ap) {
    int n = std::vsnprintf(out, size, fmt, ap);
    // vsnprintf returns the length the whole text needs, without its terminator, so n equal to
    // size is already a cut: with size 4, "abc" gives 3 but "abcd" gives -1.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

} // namespace

const char *bprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vformat(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A failed or cut text is not recorded, though buf may have changed.
    if (n < 0)
        return nullptr;
    host::printed.emplace_back(buf);
    return buf;
}

int esnprintf(char *str, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vformat(str, size, fmt, ap);
    va_end(ap);
    return n;
}

const char *fmt_human(uintmax_t num, int base) {
    host::humans.push_back({num, base});
    std::snprintf(buf, sizeof buf, "%ju", num);
    return buf;
}

void warn(const char *fmt, ...) {
    // A local buffer, so a warning leaves the text in buf intact; longer messages are recorded cut
    // to 4095 characters.
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    host::warnings.emplace_back(text);
}
