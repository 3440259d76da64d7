// SPDX-License-Identifier: MIT
// Receive and transmit rates of a network interface, from the kernel's
// cumulative byte counters in sysfs.
//
// Each direction remembers the last reading per interface name in a fixed
// table, so several interfaces can be shown side by side. A name keeps its
// place once it has one: evicting the least recently read name would make
// every name of a round one longer than the table read null forever. A
// name past the table's size reads null, until a held name's counter can
// no longer be read (its interface is gone) and the new name takes its
// place.

#include "deskstatus.h"
#include "deskstatus_host.h"
#include "status_internal.h"

#include <stdint.h>
#include <string.h>

namespace {

struct slot {
    char name[ifrates_name_max + 1];
    uintmax_t bytes; // last reading; 0 means there is no baseline
    bool used;
    bool readable; // whether the last read of its counter succeeded
};

struct table {
    slot slots[ifrates_slots];
};

table rx_table;
table tx_table;

constexpr int none = -1;

int held(const table &t, const char *name) {
    for (int i = 0; i < ifrates_slots; i++) {
        if (t.slots[i].used && strcmp(t.slots[i].name, name) == 0)
            return i;
    }
    return none;
}

// A free place, or else that of a name whose counter could not be read.
int claimable(const table &t) {
    int gone = none;
    for (int i = 0; i < ifrates_slots; i++) {
        if (!t.slots[i].used)
            return i;
        if (!t.slots[i].readable && gone == none)
            gone = i;
    }
    return gone;
}

// Linux interface names never hold "/" and are never "." or "..". Such a
// name would point the counter path outside /sys/class/net.
bool is_interface_name(const char *name) {
    return strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The rate from name's counter file "rx_bytes" or "tx_bytes".
const char *rate(table &t, const char *name, const char *counter) {
    // A name the table cannot hold has no reading to compare with.
    size_t len = strnlen(name, ifrates_name_max + 1);
    if (len > ifrates_name_max || !is_interface_name(name))
        return nullptr;
    char path[sizeof "/sys/class/net//statistics/" + ifrates_name_max + sizeof "rx_bytes"];
    if (esnprintf(path, sizeof path, "/sys/class/net/%s/statistics/%s", name, counter) < 0)
        return nullptr;

    int i = held(t, name);
    bool fresh = i == none;
    if (fresh && (i = claimable(t)) == none)
        return nullptr; // past the table's size
    slot *s = &t.slots[i];

    uintmax_t now;
    // A failed read keeps the held reading, so the next good one is
    // compared with the last that succeeded.
    if (pscanf(path, "%ju", &now) != 1) {
        if (!fresh)
            s->readable = false;
        return nullptr;
    }
    if (fresh) {
        memcpy(s->name, name, len + 1);
        s->bytes = 0;
        s->used = true;
    }
    s->readable = true;
    uintmax_t old = s->bytes;
    s->bytes = now;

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

} // namespace

extern "C" void ifrates_forget(void) {
    rx_table = table{};
    tx_table = table{};
}

extern "C" const char *netspeed_rx(const char *interface) {
    return rate(rx_table, interface, "rx_bytes");
}

extern "C" const char *netspeed_tx(const char *interface) {
    return rate(tx_table, interface, "tx_bytes");
}
