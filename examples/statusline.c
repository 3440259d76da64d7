// SPDX-License-Identifier: MIT
/*
 * statusline: a small status-line host for the deskstatus components.
 *
 * It supplies the host interface the components expect, then prints one
 * line per update period: network rates, lock-key LEDs, a directory's entry
 * count and the load averages. "n/a" stands for a component with nothing to
 * show.
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): a feature-test macro is meant to be defined */

#include "deskstatus.h"
#include "deskstatus_host.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MISSING "n/a"

char buf[1024];
uint32_t interval = 1000;

static const char *progname = "statusline";

/* Both report truncation as failure: a cut-off path or number is wrong. */
static int vformat(char *out, size_t size, const char *fmt, va_list ap) {
    int n = vsnprintf(out, size, fmt, ap);
    return n < 0 || (size_t)n >= size ? -1 : n;
}

const char *bprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vformat(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 ? NULL : buf;
}

int esnprintf(char *str, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vformat(str, size, fmt, ap);
    va_end(ap);
    return n;
}

/* Silent on failure: a missing counter file is an expected null result. */
int pscanf(const char *path, const char *fmt, ...) {
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    int n = vfscanf(f, fmt, ap);
    va_end(ap);
    fclose(f);
    return n;
}

/* Whole numbers below one unit, else one decimal: "512 ", "1.5 Ki". The
 * caller appends the unit itself, as in "1.5 KiB/s". */
const char *fmt_human(uintmax_t num, int base) {
    static const char *const binary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    static const char *const decimal[] = {"", "k", "M", "G", "T", "P", "E"};
    const char *const *prefix = base == 1000 ? decimal : binary;
    double step = base == 1000 ? 1000.0 : 1024.0;

    if (num < (uintmax_t)step)
        return bprintf("%ju ", num);
    double scaled = (double)num;
    size_t i = 0;
    while (scaled >= step && i + 1 < sizeof binary / sizeof binary[0]) {
        scaled /= step;
        i++;
    }
    /* Would round up to a full step, as in "1024.0 Ki": show the next unit. */
    if (scaled >= step - 0.05 && i + 1 < sizeof binary / sizeof binary[0]) {
        scaled /= step;
        i++;
    }
    return bprintf("%.1f %s", scaled, prefix[i]);
}

/* A message ending in ':' is followed by the reason from errno. */
void warn(const char *fmt, ...) {
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: ", progname);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    size_t len = strlen(fmt);
    if (len > 0 && fmt[len - 1] == ':')
        fprintf(stderr, " %s", strerror(saved));
    fputc('\n', stderr);
}

static void usage(FILE *out) {
    fprintf(out,
            "usage: %s [-i interface] [-l leds] [-d directory] [-t milliseconds] [-n lines]\n"
            "  -i  network interface for the rates (default lo)\n"
            "  -l  LED format: c and n for Caps and Num Lock, a following ? shows\n"
            "      the letter only while lit (default cn)\n"
            "  -d  directory whose entries are counted (default .)\n"
            "  -t  update period in milliseconds, 1 to 86400000 (default 1000)\n"
            "  -n  stop after this many lines (default: run until interrupted)\n",
            progname);
}

/* A whole number in [min, max], digits only. */
static int parse_number(const char *text, unsigned long min, unsigned long max, unsigned long *out) {
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    char *end;
    unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return 0;
    *out = value;
    return 1;
}

/* Appends a component's text, or the placeholder, to the line. */
static void append(char *line, size_t size, const char *fmt, const char *text) {
    size_t used = strlen(line);
    snprintf(line + used, size - used, fmt, text ? text : MISSING);
}

static void sleep_ms(uint32_t ms) {
    struct timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int main(int argc, char **argv) {
    const char *iface = "lo", *leds = "cn", *dir = ".";
    unsigned long period = 1000, lines = 0;
    int opt;

    if (argc > 0 && argv[0][0] != '\0') {
        const char *slash = strrchr(argv[0], '/');
        progname = slash ? slash + 1 : argv[0];
    }
    while ((opt = getopt(argc, argv, ":i:l:d:t:n:h")) != -1) {
        switch (opt) {
        case 'i': iface = optarg; break;
        case 'l': leds = optarg; break;
        case 'd': dir = optarg; break;
        case 't':
            if (!parse_number(optarg, 1, 86400000, &period)) {
                fprintf(stderr, "%s: bad interval '%s'\n", progname, optarg);
                usage(stderr);
                return 2;
            }
            break;
        case 'n':
            if (!parse_number(optarg, 1, 1000000000, &lines)) {
                fprintf(stderr, "%s: bad line count '%s'\n", progname, optarg);
                usage(stderr);
                return 2;
            }
            break;
        case 'h': usage(stdout); return 0;
        case ':':
            fprintf(stderr, "%s: option -%c needs a value\n", progname, optopt);
            usage(stderr);
            return 2;
        default:
            fprintf(stderr, "%s: unknown option -%c\n", progname, optopt);
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "%s: unexpected argument '%s'\n", progname, argv[optind]);
        usage(stderr);
        return 2;
    }
    interval = (uint32_t)period;

    for (unsigned long n = 0; lines == 0 || n < lines; n++) {
        if (n > 0)
            sleep_ms(interval);
        /* Each result lives in buf only until the next call: copy it now. */
        char line[1024];
        snprintf(line, sizeof line, "%s", iface);
        const char *rx = netspeed_rx(iface);
        append(line, sizeof line, rx ? " rx %sB/s" : " rx %s", rx);
        const char *tx = netspeed_tx(iface);
        append(line, sizeof line, tx ? " tx %sB/s" : " tx %s", tx);
        append(line, sizeof line, " | leds %s", ledflags(leds));
        append(line, sizeof line, " | %s", dir);
        const char *count = entrycount(dir);
        append(line, sizeof line, count ? " %s entries" : " %s", count);
        append(line, sizeof line, " | load %s", sysdemand(NULL));
        puts(line);
        fflush(stdout);
    }
    return 0;
}
