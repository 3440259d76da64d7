// SPDX-License-Identifier: MIT
#include "messages.h"

#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace harness {

// The space and tab between id and name are the separator parse_listing searches for, so the two
// must change together.
std::string window_line(unsigned long id, const std::string &name) {
    return hex(id) + " \t" + name + "\n";
}

// Adds no newline, so `ending` has to bring its own.
std::string message(unsigned long id, std::string_view ending) {
    return "[stowin] Window " + hex(id) + std::string(ending);
}

std::string missing(unsigned long id) { return message(id, " does not exist\n"); }

std::string root_window(unsigned long id) { return message(id, " is the root window\n"); }

std::string history_not_usable(const std::string &path, const std::string &why,
                               const std::string &runtime_why) {
    return "[stowin] History file " + path + " is not usable: " + why + "; " + runtime_why + "\n";
}

std::vector<listed> parse_listing(const std::string &text) {
    std::vector<listed> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The first match ends the id, so a name that itself contains a space and tab stays whole.
        auto tab = line.find(" \t");
        EXPECT_TRUE(line.rfind("0x", 0) == 0 && tab != std::string::npos) << "bad line: " << line;
        // EXPECT_TRUE records the failure but does not return, so a line without the separator
        // must be dropped here.
        if (tab == std::string::npos)
            continue;
        // For "0x1a \tterm", tab is 4: "0x1a" reads as 26 in base 16, and the name starts at 6,
        // past both separator characters.
        lines.push_back({std::stoul(line.substr(0, tab), nullptr, 16), line.substr(tab + 2)});
    }
    return lines;
}

} // namespace harness
