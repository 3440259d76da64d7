// SPDX-License-Identifier: MIT
// Arbitrary bytes as the history file: reading them, writing the ids back
// and reading again gives the same ids, written one canonical line each.

#include "core.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

// In the working directory, which the fuzz script gives each target.
const char *scratch_path() {
    // Built once per process and static, so the pointer from c_str() stays valid for every later
    // call; the process id keeps fuzzers running side by side off each other's file.
    static const std::string path = "history_fuzz." + std::to_string(getpid());
    return path.c_str();
}

// Aborts rather than returning, because libFuzzer reports an abort as a crash and keeps the input.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "history_fuzz: %s\n", what);
    std::abort();
}

void put_file(const uint8_t *data, size_t size) {
    // O_TRUNC drops what the previous input left behind, so a shorter input is not followed by old
    // bytes.
    int fd = open(scratch_path(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A short write counts as failure too; an empty input skips write and leaves an empty file.
    if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)))
        fail("cannot prepare the scratch file");
    close(fd);
}

std::string get_file() {
    std::string text;
    if (std::FILE *f = std::fopen(scratch_path(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// Lowercase hex without leading zeros, then a line feed, and nothing else.
bool canonical(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Here end is also the digit count, and 16 hex digits fill 64 bits. For "1a\n" it is 2,
        // and 3 characters are removed below.
        if (end == std::string_view::npos || end == 0 || end > 16)
            return false;
        std::string_view digits = text.substr(0, end);
        // A lone "0" passes, while "0a" does not.
        if (digits.size() > 1 && digits[0] == '0')
            return false;
        if (!std::all_of(digits.begin(), digits.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }))
            return false;
        text.remove_prefix(end + 1);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    put_file(data, size);
    // Declared outside the block so that the ids outlive h, which is destroyed before the file is
    // read back.
    history first;
    {
        locked_history h = open_history(scratch_path(), nullptr, intent::change);
        if (h.status != history_status::ok)
            fail("cannot open the scratch file");
        first = h.ids;
        if (first != parse_history(std::string_view(reinterpret_cast<const char *>(data), size)))
            fail("the file read differently from its bytes");
        if (!replace_history(h, first))
            fail("cannot write the ids back");
    }
    std::string written = get_file();
    if (!canonical(written))
        fail("a written line is not lowercase hex with a line feed");
    // The shape check above would also accept well-formed lines with wrong ids; this comparison
    // does not.
    if (written != format_history(first))
        fail("the file does not hold what was written");
    if (open_history(scratch_path(), nullptr, intent::read).ids != first)
        fail("reading the written file gave other ids");
    return 0;
}
