// SPDX-License-Identifier: MIT
// pscanf as a real host has it: open, scan, close.
#include "deskstatus_host.h"

#include <cstdarg>
#include <cstdio>

int pscanf(const char *path, const char *fmt, ...) {
    std::FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfscanf(f, fmt, ap);
    va_end(ap);
    std::fclose(f);
    return n;
}
