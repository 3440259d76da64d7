// SPDX-License-Identifier: MIT
/* Calls the lookup from C through its header; built and linked with the C
 * compiler alone, so a dependency on the C++ runtime fails the link. */
#include "cellmarks.h"

#include <stdio.h>

int main(void)
{
    static const struct {
        uint32_t code;
        uint16_t number;
    } cases[] = {
        {0x0305, 1}, {0x0306, 0}, {0x0953, 131}, {0x10A38, 285},
        {0x1D244, 297}, {0x1D245, 0}, {0xFFFFFFFFu, 0},
    };
    int failures = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        uint16_t got = diacritic_to_num(cases[i].code);
        if (got != cases[i].number) {
            printf("U+%04lX: got %u, want %u\n", (unsigned long)cases[i].code,
                   (unsigned)got, (unsigned)cases[i].number);
            ++failures;
        }
    }
    return failures != 0;
}
