// SPDX-License-Identifier: MIT
/* Pieces of the modules that tests and fuzzers reach directly; not
 * installed. */
#ifndef DESKSTATUS_INTERNAL_H
#define DESKSTATUS_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Interfaces remembered per direction, and the longest name remembered. */
enum { ifrates_slots = 64, ifrates_name_max = 63 };

/* Empties both tables of readings, as at the start of the process. */
void ifrates_forget(void);

/* Renders a ledflags format for an LED mask into out, which needs 5 bytes.
 * Reads at most 4 bytes of format, so it need not be NUL-terminated beyond
 * that. Returns out. */
const char *ledflags_render(char *out, const char *format, unsigned long led_mask);

#ifdef __cplusplus
}
#endif

#endif
