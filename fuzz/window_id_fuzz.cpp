// SPDX-License-Identifier: MIT
// Arbitrary text as the id argument of hide and show: it is refused, or its
// value converts back to itself from both its "0x" hex and decimal forms.

#include "core.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An argument ends at its first NUL, as in argv.
    std::string arg(reinterpret_cast<const char *>(data), size);
    arg.resize(arg.find('\0') == std::string::npos ? arg.size() : arg.find('\0'));

    std::optional<window_id> id = parse_window_id(arg.c_str());
    if (!id)
        return 0;
    if (*id > 0xffffffffUL)
        std::abort();
    char hex[32];
    char decimal[32];
    std::snprintf(hex, sizeof hex, "0x%lx", *id);
    std::snprintf(decimal, sizeof decimal, "%lu", *id);
    if (parse_window_id(hex) != id || parse_window_id(decimal) != id)
        std::abort();
    // Whatever is accepted means what the C library reads in it.
    if (std::strtoul(arg.c_str(), nullptr, 0) != *id)
        std::abort();
    return 0;
}
