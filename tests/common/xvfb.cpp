// SPDX-License-Identifier: MIT
#include "xvfb.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace testx {
namespace {

// Runs Xvfb as child processes and learns each one's display number through a pipe. The shared
// server lives in main_server: the gtest environment starts it before the first test, which also
// sets DISPLAY, and stops it after the last. A server got straight from start_server is the
// caller's to pass to stop_server.
server main_server;

// Prints errno, so a caller whose failure sets none must assign one first.
[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "xvfb: %s: %s\n", what, std::strerror(errno));
    stop_xvfb();
    std::exit(1);
}

// Registers the server with gtest so it stops after the last test.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override { start_xvfb(); }
    void TearDown() override { stop_xvfb(); }
};

} // namespace

server start_server(const std::vector<std::string> &extra_args) {
    int fds[2];
    if (pipe(fds) != 0)
        die("pipe");
    server s;
    s.pid = fork();
    if (s.pid < 0)
        die("fork");
    if (s.pid == 0) {
        // The write end stays open across exec, since pipe() sets no close-on-exec flag; Xvfb gets
        // its number as -displayfd.
        close(fds[0]);
        // Dies with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::string fd = std::to_string(fds[1]);
        // Keep the server's chatter out of the test log.
        if (std::FILE *null = std::freopen("/dev/null", "w", stderr); null == nullptr)
            _exit(127);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-noreset"};
        if (std::find(extra_args.begin(), extra_args.end(), "-listen") == extra_args.end())
            args.insert(args.end(), {"-nolisten", "tcp"});
        args.insert(args.end(), {"-screen", "0", "640x480x24"});
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        // The pointers lead into the strings of args, which must not change from here to execvp.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    // With this copy open, read would never see end of file if Xvfb died early.
    close(fds[1]);

    // The server writes the display number and a newline once it is ready.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.empty() || number.back() != '\n') {
        // The 30 seconds apply to each byte, not to the whole wait.
        int ready = poll(&p, 1, 30000);
        if (ready <= 0) {
            errno = ready == 0 ? ETIMEDOUT : errno;
            die("waiting for Xvfb");
        }
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) {
            // End of file sets no errno, so one is supplied for die.
            errno = n == 0 ? ECHILD : errno;
            die("Xvfb did not report a display (is the xvfb package installed?)");
        }
        number.push_back(c);
    }
    close(fds[0]);
    // Drops the newline: "7\n" becomes ":7".
    number.pop_back();
    s.display = ":" + number;
    return s;
}

void stop_server(server &s) {
    if (s.pid <= 0)
        return;
    kill(s.pid, SIGTERM);
    int status;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a second stop do nothing, rather than signal a pid that may have been reused.
    s.pid = -1;
}

void start_xvfb() {
    if (main_server.pid > 0)
        return;
    main_server = start_server();
    setenv("DISPLAY", main_server.display.c_str(), 1);
}

void stop_xvfb() { stop_server(main_server); }

const std::string &xvfb_display() { return main_server.display; }

// Any test binary that links this library gets the server.
[[maybe_unused]] static ::testing::Environment *const xvfb_environment =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

} // namespace testx
