// SPDX-License-Identifier: MIT
// The messages' one way out.
#include "messages.h"

namespace stowin {

void say(std::FILE *to, const char *text) {
    std::string line = message_prefix;
    line += text;
    std::fputs(line.c_str(), to);
}

} // namespace stowin
