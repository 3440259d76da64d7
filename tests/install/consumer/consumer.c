// SPDX-License-Identifier: MIT
/* The lookup from an installed libcellmarks; the status library is tried
 * with the project's own example host, built beside this. */
#include <cellmarks.h>

#include <stdio.h>

int main(void) {
    unsigned number = diacritic_to_num(0x0363);
    printf("mark %u\n", number);
    return number == 18 ? 0 : 1;
}
