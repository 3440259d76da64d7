// SPDX-License-Identifier: MIT
// Window lines, window messages, and the output's first failure.
#include "output.h"

#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace stowin {

namespace {

// The reason the first write to standard output failed, kept for the end
// of the run, when it is reported.
int output_error = 0;

// The length of the well-formed UTF-8 sequence at `at`, and its character
// in `code`; 0 when the bytes there are no such sequence.
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t &code) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    code = lead & (0x7f >> length);
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// Flushes standard output, and keeps the reason of its first failure.
void flush_output() {
    if (std::fflush(stdout) != 0 && output_error == 0)
        output_error = errno;
}

} // namespace

bool output_written() {
    flush_output();
    if (!std::ferror(stdout))
        return true;
    say(stderr, text::cannot_write_output, std::strerror(output_error != 0 ? output_error : EIO));
    return false;
}

// Control characters in a name could start a listing line of their own or
// reach the terminal, so they show as '?': C0 controls but the tab, DEL,
// and the C1 controls, whether encoded in UTF-8 or as single bytes (which
// a terminal in 8-bit mode obeys). Every other byte passes raw, so UTF-8
// and Latin-1 letters alike are kept.
void print_window_line(window_id window, std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto c = static_cast<unsigned char>(name[at]);
        char32_t code = 0;
        if (std::size_t length = c >= 0x80 ? utf8_sequence(name, at, code) : 0) {
            if (code <= 0x9f)
                shown += '?';
            else
                shown.append(name.substr(at, length));
            at += length;
            continue;
        }
        bool control = (c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f);
        shown += control ? '?' : static_cast<char>(c);
        ++at;
    }
    std::printf("0x%lx \t", window);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::putchar('\n');
    flush_output();
}

void print_window_message(window_id id, const char *ending) {
    say(stdout, text::window_about, id, ending);
}

void report_window(window_id id, const char *ending) {
    say(stderr, text::window_about, id, ending);
}

} // namespace stowin
