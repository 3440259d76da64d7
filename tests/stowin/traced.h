// SPDX-License-Identifier: MIT
// Runs of stowin under strace: their command lines, the system calls their
// logs show, and the process that a log shows stopped.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

extern const char *const strace_bin;

// strace with `strace_args` in front of `program`, following its children.
std::vector<std::string> traced_program(const std::vector<std::string> &strace_args,
                                        const std::vector<std::string> &program);
// The same in front of the program under test, given `args`.
std::vector<std::string> traced(const std::vector<std::string> &strace_args,
                                const std::vector<std::string> &args);

// One system call of a traced run: its name, which call of that name it
// was (strace's when= counts the same way) and whether it used a socket.
struct call {
    std::string name;
    int nth = 0;
    bool socket = false;
    std::string text;
};

std::vector<call> parse_trace(const std::string &log);

// A write to a socket: under the tests, to the X server.
bool send_call(const call &c);

// A process's state letter from /proc: 'T' once it has stopped, 't' once
// stopped under its tracer.
char process_state(pid_t pid);

// The process tracing `pid`, from /proc; 0 when none does.
pid_t tracer_of(pid_t pid);

// The traced process that strace's log shows stopped by SIGSTOP, once /proc
// has it stopped; -1 before.
pid_t stopped_in(const std::string &log);

} // namespace harness
