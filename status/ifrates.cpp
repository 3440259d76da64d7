// SPDX-License-Identifier: MIT
// Receive and transmit rates of a network interface, from the kernel's
// cumulative byte counters in sysfs.
//
// Each direction remembers the last reading per interface name in a small
// fixed table, so several interfaces can be shown side by side. Beyond the
// table size the least recently read name gives up its slot.

#include "deskstatus.h"
#include "deskstatus_host.h"
#include "status_internal.h"

#include <stdint.h>
#include <string.h>

namespace {

struct slot {
    char name[ifrates_name_max + 1];
    uintmax_t bytes; // last reading; 0 means there is no baseline
    uint64_t stamp;  // when last read; 0 marks a free slot
};

struct table {
    slot slots[ifrates_slots];
    uint64_t clock;
};

table rx_table;
table tx_table;

// The slot for name, or the free or least recently used one, emptied.
slot &slot_for(table &t, const char *name, size_t len) {
    slot *victim = &t.slots[0];
    for (slot &s : t.slots) {
        if (s.stamp != 0 && strcmp(s.name, name) == 0)
            return s;
        if (s.stamp < victim->stamp)
            victim = &s;
    }
    memcpy(victim->name, name, len + 1);
    victim->bytes = 0;
    return *victim;
}

const char *rate(table &t, const char *name, const char *path) {
    // A name the table cannot hold has no reading to compare with.
    size_t len = strnlen(name, ifrates_name_max + 1);
    if (len > ifrates_name_max)
        return nullptr;

    uintmax_t now;
    // A failed read keeps the slot as it was, so the next good reading is
    // compared with the last one that succeeded.
    if (pscanf(path, "%ju", &now) != 1)
        return nullptr;

    slot &s = slot_for(t, name, len);
    s.stamp = ++t.clock;
    uintmax_t old = s.bytes;
    s.bytes = now;

    // A reading of 0 is no baseline. A counter that went backwards was
    // reset or wrapped: the new value is the baseline, not a huge rate.
    if (old == 0 || now < old)
        return nullptr;
    uint32_t period = interval;
    if (period == 0)
        return nullptr;

    // Unsigned 64-bit throughout: the product wraps, the division truncates.
    uint64_t diff = static_cast<uint64_t>(now - old);
    return fmt_human(diff * 1000u / period, 1024);
}

// Linux interface names never hold "/" and are never "." or "..". Such a
// name would point the counter path outside /sys/class/net.
bool is_interface_name(const char *name) {
    return strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

} // namespace

extern "C" const char *netspeed_rx(const char *interface) {
    char path[4096];
    if (!is_interface_name(interface))
        return nullptr;
    if (esnprintf(path, sizeof path, "/sys/class/net/%s/statistics/rx_bytes", interface) < 0)
        return nullptr;
    return rate(rx_table, interface, path);
}

extern "C" const char *netspeed_tx(const char *interface) {
    char path[4096];
    if (!is_interface_name(interface))
        return nullptr;
    if (esnprintf(path, sizeof path, "/sys/class/net/%s/statistics/tx_bytes", interface) < 0)
        return nullptr;
    return rate(tx_table, interface, path);
}
