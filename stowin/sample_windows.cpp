// SPDX-License-Identifier: MIT
// Opens one mapped top-level window per name given, prints their ids, and
// keeps them until its standard input closes. Used by the walk-through.
// With --hidden first, the windows stay unmapped and carry the mark that
// stowin hide leaves, as if stowin had hidden them: the restore benchmark
// starts from thousands of them.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("sample-windows: cannot open the display\n", stderr);
        return 1;
    }
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom mark = XInternAtom(display, "_STOWIN_HIDDEN", False);
    bool hidden = argc > 1 && std::strcmp(argv[1], "--hidden") == 0;
    for (int i = hidden ? 2 : 1; i < argc; ++i) {
        Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 20 * i, 20 * i, 200,
                                       100, 1, 0, 0xffffff);
        XChangeProperty(display, w, net_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(argv[i]),
                        static_cast<int>(std::strlen(argv[i])));
        if (hidden)
            XChangeProperty(display, w, mark, XA_ATOM, 32, PropModeReplace, nullptr, 0);
        else
            XMapWindow(display, w);
        std::printf("0x%lx\n", w);
    }
    XSync(display, False);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
