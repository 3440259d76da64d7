// SPDX-License-Identifier: MIT
#include "relay.h"

#include <csignal>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

namespace harness {

void PrintTo(const connection_count &c, std::ostream *os) {
    *os << c.round_trips << " round trips, " << c.bytes << " bytes";
}

std::string read_line(int fd, int seconds) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (line.empty() || line.back() != '\n') {
        if (poll(&p, 1, seconds * 1000) <= 0)
            return {};
        char c;
        // Taking one byte at a time leaves whatever follows the newline in the pipe for the next
        // call. End of file returns an empty string too, dropping any partial line.
        if (read(fd, &c, 1) != 1)
            return {};
        line.push_back(c);
    }
    line.pop_back();
    return line;
}

relay::relay(const std::string &server, bool tcp, const std::string &delay_ms) {
    std::vector<std::string> argv{X_RELAY_BIN, "--server", server, "--delay", delay_ms};
    if (tcp)
        argv.insert(argv.end(), {"--listen", "tcp"});
    child_ = spawn(argv, {});
    std::string line = read_line(child_.out, 10);
    // "display :7" yields ":7", the prefix being 8 characters; on any other line, or none,
    // display_ stays empty, which callers test as a failed start.
    if (line.rfind("display ", 0) == 0)
        display_ = line.substr(8);
}

std::vector<connection_count> relay::finish() {
    std::vector<connection_count> counts;
    // A second call, such as the destructor's after an explicit finish(), stops here because pid
    // was reset to -1.
    if (child_.pid <= 0)
        return counts;
    kill(child_.pid, SIGTERM);
    for (std::string line; !(line = read_line(child_.out, 30)).empty();) {
        unsigned turns = 0;
        unsigned long long bytes = 0;
        // "round trips 2 bytes 64" becomes {2, 64}; a line that does not give both numbers is
        // skipped.
        if (std::sscanf(line.c_str(), "round trips %u bytes %llu", &turns, &bytes) == 2)
            counts.push_back({turns, bytes});
    }
    kill(child_.pid, SIGKILL); // only if it hung; it has exited otherwise
    collect(child_);
    child_.pid = -1;
    return counts;
}

} // namespace harness
