// SPDX-License-Identifier: MIT
// Number of entries in one directory, not descending into subdirectories.

#include "deskstatus.h"
#include "deskstatus_host.h"

#include <dirent.h>
#include <inttypes.h>
#include <stdint.h>
#include <string.h>

extern "C" const char *entrycount(const char *path) {
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        warn("opendir '%s':", path);
        return nullptr;
    }
    uint32_t count = 0;
    // A read error ends the count early; what was counted so far stands.
    while (const dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            count++;
    }
    closedir(dir);
    return bprintf("%" PRIu32, count);
}
