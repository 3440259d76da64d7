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

/* Room for a whole line: the interface and directory as given, and five
 * results, none longer than buf, with the words between them. */
static size_t line_size(const char *iface, const char *dir) {
    return strlen(iface) + strlen(dir) + 5 * sizeof buf + 64;
}

static void print_line(char *line, size_t size, const char *iface, const char *leds,
                       const char *dir) {
    /* Each result lives in buf only until the next call: copy it now. The
     * counters come first, right after the wake-up, so that they are read
     * one period apart however long the display takes. */
    snprintf(line, size, "%s", iface);
    const char *rx = netspeed_rx(iface);
    append(line, size, rx ? " rx %sB/s" : " rx %s", rx);
    const char *tx = netspeed_tx(iface);
    append(line, size, tx ? " tx %sB/s" : " tx %s", tx);
    append(line, size, " | leds %s", ledflags(leds));
    append(line, size, " | %s", dir);
    const char *count = entrycount(dir);
    append(line, size, count ? " %s entries" : " %s", count);
    append(line, size, " | load %s", sysdemand(NULL));
    puts(line);
    fflush(stdout);
}

#define NS_PER_MS 1000000ULL
#define NS_PER_S 1000000000ULL

static unsigned long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned long long)t.tv_sec * NS_PER_S + (unsigned long long)t.tv_nsec;
}

/* Sleeps until the next period of a schedule fixed at the start, so the
 * time the work takes never adds to the period: the rates divide by
 * interval. A late line is followed at once by the next one; a host a
 * whole period or more behind (it was stopped, say) skips the periods it
 * missed rather than printing them in a burst. */
static void wait_next_period(unsigned long long *deadline) {
    unsigned long long period = interval * NS_PER_MS, now = now_ns();
    *deadline += period;
    if (now >= *deadline + period)
        *deadline += (now - *deadline) / period * period;
    struct timespec at = {(time_t)(*deadline / NS_PER_S), (long)(*deadline % NS_PER_S)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
}

struct options {
    const char *iface, *leds, *dir;
    unsigned long period, lines;
};

/* A refusal of the command line: the message, then the usage. */
static int refuse(const char *fmt, const char *what) {
    fprintf(stderr, "%s: ", progname);
    fprintf(stderr, fmt, what);
    fputc('\n', stderr);
    usage(stderr);
    return 2;
}

/* Fills o from the command line: -1 to go on, else the exit status. */
static int parse_options(int argc, char **argv, struct options *o) {
    char flag[2] = {0, 0};
    int opt;
    while ((opt = getopt(argc, argv, ":i:l:d:t:n:h")) != -1) {
        flag[0] = (char)optopt;
        switch (opt) {
        case 'i': o->iface = optarg; break;
        case 'l': o->leds = optarg; break;
        case 'd': o->dir = optarg; break;
        case 't':
            if (!parse_number(optarg, 1, 86400000, &o->period))
                return refuse("bad interval '%s'", optarg);
            break;
        case 'n':
            if (!parse_number(optarg, 1, 1000000000, &o->lines))
                return refuse("bad line count '%s'", optarg);
            break;
        case 'h': usage(stdout); return 0;
        case ':': return refuse("option -%s needs a value", flag);
        default: return refuse("unknown option -%s", flag);
        }
    }
    if (optind < argc)
        return refuse("unexpected argument '%s'", argv[optind]);
    return -1;
}

int main(int argc, char **argv) {
    struct options o = {"lo", "cn", ".", 1000, 0};
    if (argc > 0 && argv[0][0] != '\0') {
        const char *slash = strrchr(argv[0], '/');
        progname = slash ? slash + 1 : argv[0];
    }
    int status = parse_options(argc, argv, &o);
    if (status >= 0)
        return status;
    interval = (uint32_t)o.period;

    size_t size = line_size(o.iface, o.dir);
    char *line = malloc(size);
    if (line == NULL) {
        fprintf(stderr, "%s: out of memory\n", progname);
        return 1;
    }
    unsigned long long deadline = now_ns();
    for (unsigned long n = 0; o.lines == 0 || n < o.lines; n++) {
        if (n > 0)
            wait_next_period(&deadline);
        print_line(line, size, o.iface, o.leds, o.dir);
    }
    free(line);
    return 0;
}
