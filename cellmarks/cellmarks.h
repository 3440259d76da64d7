// SPDX-License-Identifier: MIT
/* Row/column mark lookup: turns one of the 297 combining marks that encode
 * a row or column number back into that number. Plain C; the object needs
 * nothing at run time. */
#ifndef CELLMARKS_H
#define CELLMARKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mark's 1-based position in the mark table (1 to 297), or 0 for any
 * other value, including everything above U+10FFFF. */
uint16_t diacritic_to_num(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif
