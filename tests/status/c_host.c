// SPDX-License-Identifier: MIT
/* A minimal C host: if this links with the C compiler alone and runs, the
 * components need nothing from the C++ runtime. */
#define _POSIX_C_SOURCE 200809L

#include "deskstatus.h"
#include "deskstatus_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

char buf[1024];
uint32_t interval = 100;

const char *bprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 || (size_t)n >= sizeof buf ? NULL : buf;
}

int esnprintf(char *str, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(str, size, fmt, ap);
    va_end(ap);
    return n < 0 || (size_t)n >= size ? -1 : n;
}

int pscanf(const char *path, const char *fmt, ...) {
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    int n = vfscanf(f, fmt, ap);
    va_end(ap);
    fclose(f);
    return n;
}

const char *fmt_human(uintmax_t num, int base) { return bprintf("%ju/%d", num, base); }

void warn(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("c_host: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

/* One datagram through loopback, so that its counters are not 0: a reading
 * of 0 is no baseline. Nothing needs to listen. */
static void loopback_packet(void) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, "x", 1, 0, (struct sockaddr *)&to, sizeof to);
    close(s);
}

static int failures;

static void show(const char *what, const char *text, int want_text) {
    printf("%s: %s\n", what, text ? text : "(null)");
    if ((text != NULL) != want_text) {
        fprintf(stderr, "c_host: %s: unexpected %s\n", what, text ? "text" : "null");
        failures++;
    }
}

int main(void) {
    loopback_packet();
    show("netspeed_rx lo", netspeed_rx("lo"), 0);
    show("netspeed_tx lo", netspeed_tx("lo"), 0);
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, NULL);
    show("netspeed_rx lo", netspeed_rx("lo"), 1);
    show("netspeed_tx lo", netspeed_tx("lo"), 1);
    show("entrycount /", entrycount("/"), 1);
    show("sysdemand", sysdemand(NULL), 1);
    /* Without a display this warns and gives null; either is fine here. */
    const char *leds = ledflags("cn");
    printf("ledflags cn: %s\n", leds ? leds : "(null)");
    return failures != 0;
}
