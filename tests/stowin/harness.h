// SPDX-License-Identifier: MIT
// Runs programs, the built stowin above all, as child processes with their
// output caught, against the test's own X servers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

struct result {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or 128 + the signal that ended it
};

struct run_options {
    // The DISPLAY to run on; unset runs with no DISPLAY at all.
    std::optional<std::string> display;
    bool file_size_limit = false; // every write to a file fails with EFBIG
    std::string input;            // fed to standard input, which then closes
    // XDG_RUNTIME_DIR for the child; unset leaves it out, whatever the
    // test's own environment holds.
    std::optional<std::string> runtime_dir;
    std::vector<int> closed;    // of descriptors 0, 1 and 2, those the child starts without
    bool broken_output = false; // standard output a pipe that no one reads any more
};

// Started, with its standard output and error arriving through pipes (a
// file size limit on the child must not reach its own output).
struct child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

child spawn(const std::vector<std::string> &argv, const run_options &options);
result collect(const child &c);
// The child has ended, and is left for collect.
bool ended(const child &c);
result run(const std::vector<std::string> &argv, const run_options &options);

// `stowin` here is the build's private twin, with its history in the build tree.
std::vector<std::string> stowin_argv(const std::vector<std::string> &args);
extern const std::string history_path;

// A run on `display`, with nothing else changed.
run_options on(const std::string &display);
result stowin(const std::vector<std::string> &args, const std::string &display);

std::string read_file(const std::string &path);
// A file made anew is closed to others, as the tool makes its own: it uses
// no shared history that is open to them.
void write_file(const std::string &path, const std::string &text);

// A table of failures, a row a line.
std::string rows(const std::vector<std::string> &table);

std::string hex(unsigned long id);      // 0x2c
std::string bare_hex(unsigned long id); // 2c, as the history holds it

} // namespace harness
