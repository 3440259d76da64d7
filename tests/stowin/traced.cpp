// SPDX-License-Identifier: MIT
#include "traced.h"

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"

namespace harness {

const char *const strace_bin = "/usr/bin/strace";

// LeakSanitizer refuses to run under a tracer; the rest of a sanitized
// build works there.
std::vector<std::string> traced_program(const std::vector<std::string> &strace_args,
                                        const std::vector<std::string> &program) {
    const char *old = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv{
        "env", "ASAN_OPTIONS=" + std::string(old ? old : "") + (old ? ":" : "") + "detect_leaks=0",
        strace_bin, "-f", "-qq"};
    argv.insert(argv.end(), strace_args.begin(), strace_args.end());
    argv.push_back("--");
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

std::vector<std::string> traced(const std::vector<std::string> &strace_args,
                                const std::vector<std::string> &args) {
    return traced_program(strace_args, stowin_argv(args));
}

std::vector<call> parse_trace(const std::string &log) {
    std::vector<call> calls;
    std::map<std::string, int> seen;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t at = line.find_first_not_of("0123456789 ");
        if (at == std::string::npos)
            continue;
        line.erase(0, at);
        std::size_t paren = line.find('(');
        if (paren == 0 || paren == std::string::npos ||
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren)
            continue; // signals, exits and resumed halves
        call c;
        c.name = line.substr(0, paren);
        c.nth = ++seen[c.name];
        c.socket = line.find("socket:[") != std::string::npos;
        c.text = line;
        calls.push_back(c);
    }
    return calls;
}

bool send_call(const call &c) {
    static const std::set<std::string> sends = {"write", "writev", "sendmsg", "sendto", "sendmmsg"};
    return c.socket && sends.count(c.name) > 0;
}

char process_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(')');
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
}

pid_t tracer_of(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("TracerPid:");
    return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 10);
}

pid_t stopped_in(const std::string &log) {
    std::size_t mark = log.find(" --- stopped by SIGSTOP ---");
    if (mark == std::string::npos)
        return -1;
    std::size_t start = log.rfind('\n', mark);
    pid_t pid = std::stoi(log.substr(start == std::string::npos ? 0 : start + 1));
    char state = process_state(pid);
    return state == 'T' || state == 't' ? pid : -1;
}

} // namespace harness
