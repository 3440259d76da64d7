// SPDX-License-Identifier: MIT
// The 1, 5 and 15 minute load averages.

#include "deskstatus.h"
#include "deskstatus_host.h"

#include <stdlib.h>

extern "C" const char *sysdemand(const char * /*unused*/) {
    // Zeroed so that a short answer never formats indeterminate values.
    double avg[3] = {0, 0, 0};
    if (getloadavg(avg, 3) < 0) {
        warn("getloadavg: Failed to obtain load average");
        return nullptr;
    }
    return bprintf("%.2f %.2f %.2f", avg[0], avg[1], avg[2]);
}
