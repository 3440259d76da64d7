// SPDX-License-Identifier: MIT
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

// Starts a child process with pipes on its three standard streams and gathers what it prints.
// spawn builds the environment and arguments, forks, feeds the input and hands back a child;
// collect drains its pipes to end of file and then reaps it, so it is called once per child, while
// ended may be asked before that. run joins the two, and stowin adds the binary and display. The
// remaining functions read and write files and format text for tests.
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

} // namespace

child spawn(const std::vector<std::string> &argv_text, const run_options &options) {
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env_text.emplace_back(*e);
    if (options.display)
        env_text.push_back("DISPLAY=" + *options.display);
    if (options.runtime_dir)
        env_text.push_back("XDG_RUNTIME_DIR=" + *options.runtime_dir);
    // Pointers are taken after env_text is complete, since a later push_back could move the
    // strings they point into.
    std::vector<char *> env;
    for (auto &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv_text;
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 stay open across exec, while the O_CLOEXEC originals close
        // there.
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
            _exit(126);
        if (options.broken_output) {
            // Its reader gone before the child starts, so that the first
            // write fails, whenever it comes.
            int broken[2];
            if (pipe(broken) != 0 || close(broken[0]) != 0 || dup2(broken[1], 1) < 0)
                _exit(126);
            close(broken[1]);
        }
        for (int fd : options.closed)
            close(fd);
        // As a shell starts a program; the test's own may differ.
        signal(SIGPIPE, SIG_DFL);
        if (options.file_size_limit) {
            rlimit limit{0, 0};
            // An ignored signal stays ignored across exec, so a write past the limit returns an
            // error instead of killing the child.
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execvpe(argv[0], argv.data(), env.data());
        // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
        // test process.
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or drain would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs only: they fit in the pipe, so this never blocks.
    if (!options.input.empty())
        (void)!write(in[1], options.input.data(), options.input.size());
    close(in[1]);
    return {pid, out[0], err[0]};
}

// The outputs are small, so reading one pipe after the other cannot stall.
result collect(const child &c) {
    result r;
    r.out = drain(c.out);
    r.err = drain(c.err);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool ended(const child &c) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped later. With WNOHANG the call also returns 0 while the
    // child still runs, but si_pid then stays 0, hence the second test.
    return waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == c.pid;
}

result run(const std::vector<std::string> &argv, const run_options &options) {
    return collect(spawn(argv, options));
}

const std::string history_path = STOWIN_HISTORY;

std::vector<std::string> stowin_argv(const std::vector<std::string> &args) {
    std::vector<std::string> argv{STOWIN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

run_options on(const std::string &display) {
    run_options options;
    options.display = display;
    return options;
}

result stowin(const std::vector<std::string> &args, const std::string &display) {
    return run(stowin_argv(args), on(display));
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A write may take just part of the text, so the loop goes on with what is left.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fd);
}

std::string rows(const std::vector<std::string> &table) {
    std::string text;
    for (const std::string &row : table)
        text += row + "\n";
    return text;
}

std::string hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

// The prefix is literal in hex, so even 0 gives 0x0, and 0 here.
std::string bare_hex(unsigned long id) { return hex(id).substr(2); }

} // namespace harness
