/* Calls one component of each library. ledflags is among them so that the
 * link needs libX11 as well; without a display it warns and gives null. */
#include <cellmarks.h>
#include <deskstatus.h>
#include <deskstatus_host.h>

#include <stdarg.h>
#include <stdio.h>

char buf[1024];
uint32_t interval = 1000;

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

const char *fmt_human(uintmax_t num, int base) { return bprintf("%ju/%d", num, base); }

void warn(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

int main(void) {
    const char *load = sysdemand(NULL);
    const char *leds = ledflags("cn");
    unsigned number = diacritic_to_num(0x0363);
    printf("load %s | leds %s | mark %u\n", load ? load : "n/a", leds ? leds : "n/a", number);
    return load != NULL && number == 18 ? 0 : 1;
}
