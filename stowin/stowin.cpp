// stowin: lists the visible top-level windows, hides (unmaps) and shows
// (maps) windows, and remembers the ids it hid so they can be restored.

#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef STOWIN_HIDDEN_FILE
#error "STOWIN_HIDDEN_FILE must name the history file"
#endif

namespace {

Display *d = nullptr;
Window root = 0;
const char *const HIDDEN_FILE = STOWIN_HIDDEN_FILE;

using history = std::vector<Window>;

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

// ---- History file ---------------------------------------------------------

struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int f) : fd(f) {}
    unique_fd(unique_fd &&other) noexcept : fd(other.fd) { other.fd = -1; }
    unique_fd &operator=(unique_fd &&other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~unique_fd() {
        if (fd >= 0)
            close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// /tmp is shared, so the file is never reached through a link and is trusted
// only as a regular file of our own. O_NONBLOCK keeps a planted FIFO from
// stalling the open. On success the descriptor holds the file's lock.
unique_fd open_history(int mode, int &error) {
    int flags = mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    unique_fd file(open(HIDDEN_FILE, flags, 0600));
    if (!file) {
        error = errno;
        return {};
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        error = EPERM;
        return {};
    }
    bool writing = (mode & O_ACCMODE) != O_RDONLY;
    int status = fcntl(file.fd, F_GETFL);
    if (status == -1 || fcntl(file.fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        flock(file.fd, writing ? LOCK_EX : LOCK_SH) != 0) {
        error = errno;
        return {};
    }
    return file;
}

// One id a line in hex; a line may carry white space, a sign or "0x" before
// the digits and anything after them. Empty lines are skipped.
history parse_history(std::string_view text) {
    history ids;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size());
        if (end > 0) {
            std::string line(text.substr(0, end));
            ids.push_back(std::strtoul(line.c_str(), nullptr, 16));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return ids;
}

std::string format_history(const history &ids) {
    std::string text;
    for (Window id : ids) {
        char line[32];
        int n = std::snprintf(line, sizeof line, "%lx\n", id);
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

// Reads the whole file; a read error ends the text where it happened.
std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

bool write_at(int fd, std::string_view text) {
    off_t offset = 0;
    while (!text.empty()) {
        ssize_t n = pwrite(fd, text.data(), text.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        offset += n;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces the file's content with `text`, whose old content is `old`.
// Overwriting before truncating keeps the old bytes if the disk fills up.
int rewrite(int fd, std::string_view old, std::string_view text) {
    if (write_at(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0)
        return 0;
    int error = errno != 0 ? errno : EIO;
    if (write_at(fd, old))
        (void)ftruncate(fd, static_cast<off_t>(old.size()));
    return error;
}

void report_write_failure(int error) {
    std::fprintf(stderr, "[stowin] Cannot write history file %s: %s\n", HIDDEN_FILE,
                 std::strerror(error));
}

history read_history() {
    int error = 0;
    unique_fd file = open_history(O_RDONLY, error);
    return file ? parse_history(read_all(file.fd)) : history{};
}

// A history opened for a change: held under the exclusive lock until it
// goes out of scope, so overlapping runs cannot undo each other's change.
struct locked_history {
    unique_fd file;
    int open_error = 0;
    std::string text;
    history ids;
};

locked_history lock_history(bool create) {
    locked_history h;
    h.file = open_history(O_RDWR | (create ? O_CREAT : 0), h.open_error);
    if (h.file) {
        h.text = read_all(h.file.fd);
        h.ids = parse_history(h.text);
    }
    return h;
}

bool store(locked_history &h, const history &ids) {
    int error = h.open_error;
    if (h.file) {
        std::string text = format_history(ids);
        error = rewrite(h.file.fd, h.text, text);
        if (error == 0) {
            h.text = std::move(text);
            h.ids = ids;
            return true;
        }
    }
    report_write_failure(error);
    return false;
}

enum class change { made, none, failed };

// Applies `edit` to the history under the lock and rewrites the file when it
// says it changed something. A missing file is only created when needed.
template <class Edit> change update_history(Edit edit) {
    locked_history h = lock_history(false);
    if (!h.file && h.open_error == ENOENT) {
        history none;
        if (!edit(none))
            return change::none;
        h = lock_history(true);
    }
    history ids = h.ids;
    if (!edit(ids))
        return change::none;
    return store(h, ids) ? change::made : change::failed;
}

change add_to_history(Window id) {
    return update_history([id](history &ids) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return false;
        ids.push_back(id);
        return true;
    });
}

change remove_from_history(Window id) {
    return update_history([id](history &ids) { return std::erase(ids, id) > 0; });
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
    history ids = read_history();
    if (ids.empty())
        std::fputs("[stowin] No hidden windows\n", stdout);
    for (Window id : ids)
        print_window_line(id, window_name(id));
}

int clear_history() {
    locked_history h = lock_history(true);
    if (!store(h, {}))
        return 1;
    std::fputs("[stowin] Cleared hidden windows history\n", stdout);
    return 0;
}

// A window is unmapped only once its id is safely recorded.
int hide_window(Window id) {
    if (!window_exists(id))
        return report_missing_window(id);
    change result = add_to_history(id);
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
        remove_from_history(id);
        return report_missing_window(id);
    }
    change result = remove_from_history(id);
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
    locked_history h = lock_history(true);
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

// An id is a whole unsigned number in C notation (0x2c, 44 and 054 are the
// same window) that fits in 32 bits; anything else is refused.
std::optional<Window> parse_window_id(const char *arg) {
    const char *p = arg;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(p, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xffffffffULL)
        return std::nullopt;
    return static_cast<Window>(value);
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
