// SPDX-License-Identifier: MIT
/*
 * Status components for a host status program.
 *
 * Call each one once per update period with its configured argument. The
 * result is text in storage the host owns (see deskstatus_host.h), valid
 * until the next component call, or null when there is nothing to show.
 */
#ifndef DESKSTATUS_H
#define DESKSTATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes per second received and sent by a network interface, through
 * fmt_human with base 1024: the counter's growth since the last call,
 * divided by interval, so call them on a fixed schedule. Null on the first
 * call for an interface, whenever no rate can be given, for a name past
 * the 64 each direction holds, and for a name that holds "/" or is "." or
 * "..", which no interface has. */
const char *netspeed_rx(const char *interface);
const char *netspeed_tx(const char *interface);

/* Caps Lock and Num Lock LEDs as letters, written into buf. The format's
 * first 4 characters count: c or n shows the LED as lower case (off) or
 * upper case (on); a following ? shows the letter only while the LED is on.
 * Null when the display cannot be opened. */
const char *ledflags(const char *format);

/* Number of entries in a directory, "." and ".." aside. Null when it cannot
 * be opened. */
const char *entrycount(const char *path);

/* The 1, 5 and 15 minute load averages, as "0.52 0.61 0.70". The argument
 * is ignored and may be null. */
const char *sysdemand(const char *unused);

#ifdef __cplusplus
}
#endif

#endif
