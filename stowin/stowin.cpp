// stowin: lists the visible top-level windows, hides (unmaps) and shows
// (maps) windows, and remembers the ids it hid so they can be restored.

#include "core.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#ifndef STOWIN_HIDDEN_FILE
#error "STOWIN_HIDDEN_FILE must name the history file"
#endif

namespace {

Display *d = nullptr;
Window root = 0;
const char *const HIDDEN_FILE = STOWIN_HIDDEN_FILE;

static_assert(std::is_same_v<Window, window_id>);

// ---- X errors -------------------------------------------------------------

// Inside a query a rejected request just means an empty answer; anywhere
// else it is reported and fails the run.
int quiet_depth = 0;
bool x_request_failed = false;

int on_x_error(Display *display, XErrorEvent *error) {
    if (quiet_depth > 0)
        return 0;
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "[stowin] X request %u on 0x%lx failed: %s\n",
                 static_cast<unsigned>(error->request_code), error->resourceid, text);
    x_request_failed = true;
    return 0;
}

struct quiet_x_errors {
    quiet_x_errors() { ++quiet_depth; }
    ~quiet_x_errors() { --quiet_depth; }
    quiet_x_errors(const quiet_x_errors &) = delete;
    quiet_x_errors &operator=(const quiet_x_errors &) = delete;
};

// Sends what is queued and waits, so that a rejected map or unmap is
// reported by this run rather than lost at exit.
void sync_requests() { XSync(d, False); }

struct x_free {
    void operator()(void *p) const {
        if (p != nullptr)
            XFree(p);
    }
};
template <class T> using x_ptr = std::unique_ptr<T, x_free>;

// ---- Window queries -------------------------------------------------------

std::vector<Window> get_top_windows() {
    quiet_x_errors quiet;
    Window root_return = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &root_return, &parent, &children, &count) == 0)
        return {};
    x_ptr<Window> owned(children);
    root = root_return;
    if (children == nullptr)
        return {};
    return {children, children + count};
}

std::string get_window_name(Window window, Atom property) {
    quiet_x_errors quiet;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    int status = XGetWindowProperty(d, window, property, 0, -1L, False, AnyPropertyType, &type,
                                    &format, &items, &remaining, &data);
    x_ptr<unsigned char> owned(data);
    if (status != Success || data == nullptr)
        return {};
    // Xlib widens 16- and 32-bit items to short and long in memory.
    std::size_t unit = format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 1;
    const char *bytes = reinterpret_cast<const char *>(data);
    return {bytes, strnlen(bytes, items * unit)};
}

// _NET_WM_NAME first, WM_NAME only when that is empty.
std::string window_name(Window window) {
    std::string name = get_window_name(window, XInternAtom(d, "_NET_WM_NAME", False));
    if (name.empty())
        name = get_window_name(window, XInternAtom(d, "WM_NAME", False));
    return name;
}

bool is_visible(Window window) {
    quiet_x_errors quiet;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, window, &attributes) == 0)
        return false;
    return attributes.map_state == IsViewable;
}

bool window_exists(Window window) {
    quiet_x_errors quiet;
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, window, &attributes) != 0;
}

void print_window_line(Window window, const std::string &name) {
    std::printf("0x%lx \t", window);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::putchar('\n');
    std::fflush(stdout);
}

// ---- Commands -------------------------------------------------------------

void print_help() {
    std::fputs("stowin - hide/show windows from tray\n"
               "\n"
               "Usage:\n"
               "  stowin            List visible windows\n"
               "  stowin hide <win> Hide window <win> (hex id)\n"
               "  stowin show <win> Show window <win> (hex id)\n"
               "  stowin restore    Show all hidden windows\n"
               "  stowin list       List hidden windows\n"
               "  stowin clear      Clear hidden windows history\n"
               "  stowin help       Show this help message\n",
               stdout);
}

void print_window_message(Window id, const char *ending) {
    std::printf("[stowin] Window 0x%lx%s", id, ending);
}

int report_missing_window(Window id) {
    std::fprintf(stderr, "[stowin] Window 0x%lx does not exist\n", id);
    return 1;
}

void list_visible_windows() {
    for (Window window : get_top_windows()) {
        std::string name = window_name(window);
        if (!name.empty() && is_visible(window))
            print_window_line(window, name);
    }
}

void list_hidden_windows() {
    history ids = read_history(HIDDEN_FILE);
    if (ids.empty())
        std::fputs("[stowin] No hidden windows\n", stdout);
    for (Window id : ids)
        print_window_line(id, window_name(id));
}

int clear_history() {
    locked_history h = lock_history(HIDDEN_FILE, true);
    if (!store(h, {}))
        return 1;
    std::fputs("[stowin] Cleared hidden windows history\n", stdout);
    return 0;
}

// A window is unmapped only once its id is safely recorded.
int hide_window(Window id) {
    if (!window_exists(id))
        return report_missing_window(id);
    change result = add_to_history(HIDDEN_FILE, id);
    if (result == change::failed)
        return 1;
    print_window_message(id, result == change::made ? " added to history and hidden\n"
                                                    : " is already hidden\n");
    XUnmapWindow(d, id);
    sync_requests();
    return 0;
}

int show_window(Window id) {
    if (!window_exists(id)) {
        // It can never be shown again, so it leaves the history.
        remove_from_history(HIDDEN_FILE, id);
        return report_missing_window(id);
    }
    change result = remove_from_history(HIDDEN_FILE, id);
    if (result == change::failed)
        return 1;
    print_window_message(id, result == change::made ? " removed from history and shown\n"
                                                    : " was not in hidden history\n");
    XMapWindow(d, id);
    sync_requests();
    return 0;
}

// Holds the lock throughout, so that a window hidden meanwhile by another
// run is not wiped from the history by the final empty write.
int restore_windows() {
    locked_history h = lock_history(HIDDEN_FILE, true);
    int status = 0;
    const history ids = h.ids;
    history left = ids;
    for (Window id : ids) {
        // A hand-edited file may hold an id twice; the second is no longer there.
        bool recorded = std::erase(left, id) > 0;
        if (recorded && !store(h, left))
            return 1;
        if (!window_exists(id)) {
            status = report_missing_window(id);
            continue;
        }
        print_window_message(id, recorded ? " removed from history and shown\n"
                                          : " was not in hidden history\n");
        XMapWindow(d, id);
        sync_requests();
    }
    if (!store(h, {}))
        return 1;
    std::fputs("[stowin] Restored all hidden windows and cleared history\n", stdout);
    return status;
}

int with_window_id(const char *arg, int (*action)(Window)) {
    std::optional<Window> id = parse_window_id(arg);
    if (!id) {
        std::fprintf(stderr, "[stowin] Invalid window id: %s\n", arg);
        return 1;
    }
    return action(*id);
}

int run_command(int argc, char **argv) {
    if (argc == 0) {
        list_visible_windows();
        return 0;
    }
    std::string_view command = argv[0];
    if (argc == 2) {
        if (command == "show")
            return with_window_id(argv[1], show_window);
        if (command == "hide")
            return with_window_id(argv[1], hide_window);
    } else if (argc == 1) {
        if (command == "restore")
            return restore_windows();
        if (command == "list") {
            list_hidden_windows();
            return 0;
        }
        if (command == "clear")
            return clear_history();
        if (command == "help") {
            print_help();
            return 0;
        }
    }
    std::fputs("[stowin] Unknown command. Use 'stowin help' for usage.\n", stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fputs("Failed to open X display\n", stderr);
        return 1;
    }
    XSetErrorHandler(on_x_error);
    root = DefaultRootWindow(d);

    int status = run_command(argc - 1, argv + 1);

    sync_requests();
    XCloseDisplay(d);
    if (x_request_failed)
        status = 1;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "[stowin] Cannot write to standard output: %s\n",
                     std::strerror(errno));
        status = 1;
    }
    return status;
}
