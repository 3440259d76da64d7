// SPDX-License-Identifier: MIT
/*
 * What a host status program provides to the status components.
 *
 * The components are linked into the host and call these by name; the host
 * defines every one of them. All have C linkage, so a C host can supply them.
 */
#ifndef DESKSTATUS_HOST_H
#define DESKSTATUS_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define DESKSTATUS_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define DESKSTATUS_SCANF(f, a) __attribute__((format(scanf, f, a)))
#else
#define DESKSTATUS_PRINTF(f, a)
#define DESKSTATUS_SCANF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Shared output buffer. ledflags writes its result here: at least 5 bytes. */
extern char buf[]; /* NOLINT(bugprone-dynamic-static-initializers): a declaration; the host defines it */

/* Update period in milliseconds, read afresh at every call; above zero. The
 * rates divide by it, so the host wakes on deadlines this far apart
 * (clock_nanosleep with TIMER_ABSTIME), not this long after its work. */
extern uint32_t interval; /* NOLINT(bugprone-dynamic-static-initializers): as for buf */

/* printf into host storage; the components return the result as is, null
 * included. */
const char *bprintf(const char *fmt, ...) DESKSTATUS_PRINTF(1, 2);

/* snprintf into the caller's array; negative when the text did not fit or
 * formatting failed. */
int esnprintf(char *str, size_t size, const char *fmt, ...) DESKSTATUS_PRINTF(3, 4);

/* Opens the file, scans it like fscanf and closes it. Returns the number of
 * items stored; anything but the expected count when the file is unreadable.
 * The components use the one conversion %ju, into a uintmax_t. */
int pscanf(const char *path, const char *fmt, ...) DESKSTATUS_SCANF(2, 3);

/* The number for people, with a unit prefix in the given base (1000 or
 * 1024). */
const char *fmt_human(uintmax_t num, int base);

/* Reports a problem to the user; a format ending in ':' is followed by the
 * reason errno gives. The host's own, not the C library's warn(3) of
 * <err.h>, whose place it takes in the program. */
void warn(const char *fmt, ...) DESKSTATUS_PRINTF(1, 2);

#ifdef __cplusplus
}
#endif

#undef DESKSTATUS_PRINTF
#undef DESKSTATUS_SCANF

#endif
