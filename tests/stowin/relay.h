// SPDX-License-Identifier: MIT
// x_relay in front of an X server, started for one measurement: it carries
// a client's bytes after a delay, and counts its round trips and bytes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// What the relay saw of one connection: its round trips, and the bytes
// the server sent the client (the setup reply with them).
struct connection_count {
    unsigned round_trips = 0;
    unsigned long long bytes = 0;

    bool operator==(const connection_count &) const = default;
};

void PrintTo(const connection_count &c, std::ostream *os);

// Reads one line from fd, waiting at most `seconds`; empty when none came.
std::string read_line(int fd, int seconds);

// Long enough that a batch is written out before its first reply can return.
inline constexpr const char *relay_delay_ms = "5";

class relay {
public:
    // No delay counts bytes as well, but not round trips.
    explicit relay(const std::string &server, bool tcp = false,
                   const std::string &delay_ms = relay_delay_ms);
    relay(const relay &) = delete;
    relay &operator=(const relay &) = delete;
    ~relay() { finish(); }

    const std::string &display() const { return display_; }

    // Stops the relay, which first reports every connection it carried:
    // one count per connection, in the order they came.
    std::vector<connection_count> finish();

private:
    child child_;
    std::string display_;
};

} // namespace harness
