// SPDX-License-Identifier: MIT
// Arbitrary format bytes and LED mask: the rendering is at most 4 letters
// from c, C, n and N plus a NUL, in a buffer of exactly 5 bytes.

#include "deskstatus_host.h"
#include "status_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// The host side that the module links against; the rendering uses none of it.
extern "C" {
char buf[5];
void warn(const char * /*fmt*/, ...) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    unsigned long mask = data[0];
    // Exactly sized heap copies, so that any overrun or overread shows.
    auto format = std::make_unique<char[]>(size);
    std::memcpy(format.get(), data + 1, size - 1);
    format[size - 1] = '\0';
    auto out = std::make_unique<char[]>(5);

    const char *text = ledflags_render(out.get(), format.get(), mask);
    if (text != out.get())
        std::abort();
    size_t length = strnlen(text, 5);
    if (length > 4)
        std::abort();
    for (size_t i = 0; i < length; ++i)
        if (std::strchr("cCnN", text[i]) == nullptr)
            std::abort();
    return 0;
}
