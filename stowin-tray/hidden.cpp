// SPDX-License-Identifier: MIT
// The hidden windows: stowin run as a child for every change and for the
// list, its lines parsed, and the icons kept to the windows still hidden.
#include "tray.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tray {

namespace {

// A list of every window a desktop could hide fits in far less; what goes
// beyond is read and dropped, so that the child never blocks.
constexpr std::size_t max_list_bytes = 16u << 20;
constexpr std::size_t max_error_bytes = 64u << 10;
constexpr std::uint32_t watched_events =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr std::uint32_t no_events = 0;

struct child {
    pid_t pid = -1;
    int fd = -1; // its standard output (list) or error (a change), until EOF
    std::string text;
    bool exited = false;
    int status = 0;
    bool list = false;
    std::string command;
    xcb_window_t target = XCB_NONE; // of a show
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(s.child_deadline);
    bool killed = false; // past its deadline
};
std::vector<child> children;

std::string hex(xcb_window_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", id);
    return buf;
}

// argv only, no shell and no search of PATH; the child's standard input is
// /dev/null, and the one stream that is read goes to a pipe.
pid_t spawn(std::vector<std::string> args, bool output_read, int *read_end) {
    int p[2];
    // Only the end that is read here is non-blocking; the child's blocks.
    if (pipe2(p, O_CLOEXEC) != 0 || fcntl(p[0], F_SETFL, O_NONBLOCK) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (output_read) {
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawn(&pid, stowin_path, &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(p[1]);
    if (err != 0) {
        close(p[0]);
        // Said once: every notice would say it again.
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "[stowin-tray] Cannot run %s: %s\n", stowin_path,
                         std::strerror(err));
        told = true;
        return -1;
    }
    *read_end = p[0];
    return pid;
}

struct listed {
    xcb_window_t id;
};

// "0x<hex> \t<name>" lines; a line of stowin's own, "[stowin] ...", names
// no window. The names are read from the windows themselves, by their type.
std::vector<listed> parse_list(const std::string &out) {
    std::vector<listed> found;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            break; // a line cut short is no line
        std::string_view line(out.data() + at, end - at);
        at = end + 1;
        std::size_t tab = line.find(" \t");
        if (line.substr(0, 2) != "0x" || tab == std::string_view::npos || tab < 3 || tab > 10)
            continue;
        std::string digits(line.substr(2, tab - 2));
        if (digits.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        unsigned long id = std::stoul(digits, nullptr, 16);
        if (id != 0 && id <= 0xffffffffUL)
            found.push_back({static_cast<xcb_window_t>(id)});
    }
    return found;
}

struct check {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t mark;
    bool selected; // watched from this pass on; let go again unless kept
};

// Of the listed windows, those that exist, carry the mark and are not
// mapped. Each is watched before it is asked, so that a map that comes
// after the answer is seen as a notice.
std::vector<listed> still_hidden(std::vector<listed> entries) {
    std::vector<check> checks;
    for (const listed &e : entries) {
        bool select = slot_of_target(e.id) == nullptr && may_watch(e.id);
        if (select)
            xcb_change_window_attributes(conn, e.id, XCB_CW_EVENT_MASK, &watched_events);
        checks.push_back({xcb_get_window_attributes(conn, e.id),
                          xcb_get_property(conn, 0, e.id, atoms.stowin_hidden, XCB_ATOM_ANY, 0, 0),
                          select});
    }
    std::vector<listed> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(conn, checks[i].attributes, nullptr));
        reply<xcb_get_property_reply_t> m(xcb_get_property_reply(conn, checks[i].mark, nullptr));
        bool hidden = a && a->map_state == XCB_MAP_STATE_UNMAPPED && m && m->type != XCB_NONE;
        bool again = std::any_of(kept.begin(), kept.end(),
                                 [&](const listed &k) { return k.id == entries[i].id; });
        // A window listed twice is watched for the one icon it keeps.
        if (hidden && !again)
            kept.push_back(entries[i]);
        else if (checks[i].selected && a && !again)
            xcb_change_window_attributes(conn, entries[i].id, XCB_CW_EVENT_MASK, &no_events);
    }
    return kept;
}

void apply_list(std::vector<listed> entries) {
    std::vector<listed> kept = still_hidden(std::move(entries));
    std::vector<xcb_window_t> gone;
    for (const slot &sl : s.slots)
        if (sl.target != XCB_NONE && std::none_of(kept.begin(), kept.end(), [&](const listed &k) {
                return k.id == sl.target;
            }))
            gone.push_back(sl.target);
    for (xcb_window_t t : gone)
        remove_slot(t);
    bool changed = !gone.empty();
    for (listed &k : kept) {
        slot *sl = slot_of_target(k.id);
        if (sl == nullptr) {
            s.slots.push_back(slot{});
            sl = &s.slots.back();
            sl->target = k.id;
            make_icon_window(*sl);
            s.icons_wanted.push_back(k.id);
            s.names_wanted.push_back(k.id);
            changed = true;
        }
    }
    if (changed)
        menu_changed();
}

void tell_failure(const child &c) {
    std::string told = c.text;
    if (c.killed)
        told = "[stowin-tray] " + c.command + " did not end within " +
               std::to_string(s.child_deadline) + " s; killed\n";
    else if (told.empty())
        told = "[stowin-tray] " + c.command + " failed\n";
    if (told.back() != '\n')
        told += '\n';
    std::fwrite(told.data(), 1, told.size(), stderr);
    slot *sl = c.target ? slot_of_target(c.target) : nullptr;
    if (sl == nullptr)
        return;
    told.pop_back();
    sl->failure = told;
    tooltip_changed(*sl);
}

void finish(child &c) {
    bool ok = !c.killed && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
    if (c.list) {
        if (ok)
            apply_list(parse_list(c.text));
        if (c.killed) {
            tell_failure(c);
            s.list_wanted = true; // what is hidden is still to learn
        }
        return;
    }
    if (slot *sl = c.target ? slot_of_target(c.target) : nullptr)
        sl->busy = false;
    if (!ok)
        tell_failure(c);
    // What it changed, it has told with the change count on the root.
}

void finish_done() {
    for (std::size_t i = 0; i < children.size();) {
        if (children[i].exited && children[i].fd < 0) {
            child c = std::move(children[i]);
            children.erase(children.begin() + static_cast<long>(i));
            finish(c);
        } else {
            ++i;
        }
    }
}

} // namespace

// At most one list runs at a time; a notice meanwhile runs it once more.
void start_list_if_due() {
    if (!s.list_wanted)
        return;
    if (std::any_of(children.begin(), children.end(), [](const child &c) { return c.list; }))
        return;
    s.list_wanted = false;
    child c;
    c.list = true;
    c.command = "stowin list";
    c.pid = spawn({"stowin", "list"}, true, &c.fd);
    if (c.pid > 0)
        children.push_back(std::move(c));
}

// "show" and "hide" of target, or "restore".
void run_stowin(const char *command, xcb_window_t target) {
    child c;
    std::vector<std::string> args{"stowin", command};
    if (target != XCB_NONE)
        args.push_back(hex(target));
    for (const std::string &a : args)
        c.command += (c.command.empty() ? "" : " ") + a;
    if (std::string_view(command) == "show")
        c.target = target;
    c.pid = spawn(args, false, &c.fd);
    if (c.pid <= 0)
        return;
    if (slot *sl = c.target ? slot_of_target(c.target) : nullptr) {
        sl->busy = true;
        sl->failure.clear();
    }
    children.push_back(std::move(c));
}

void child_fds(std::vector<pollfd> &fds) {
    for (const child &c : children)
        if (c.fd >= 0)
            fds.push_back({c.fd, POLLIN, 0});
}

void child_output(int fd) {
    for (child &c : children) {
        if (c.fd != fd)
            continue;
        char buf[65536];
        std::size_t limit = c.list ? max_list_bytes : max_error_bytes;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                std::size_t room = limit - std::min(limit, c.text.size());
                c.text.append(buf, std::min(room, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && (errno == EINTR))
                continue;
            if (n == 0 || errno != EAGAIN) {
                close(fd);
                c.fd = -1;
            }
            break;
        }
    }
    finish_done();
}

int until_a_deadline() {
    auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> next;
    for (const child &c : children)
        if (!c.exited && !c.killed)
            next = std::min(next.value_or(c.deadline - now), c.deadline - now);
    if (!next)
        return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, 3600LL * 1000));
}

// A run past its deadline (stopped, or waiting on something that never
// comes) is killed; it is told of once it is reaped.
void kill_overdue() {
    auto now = std::chrono::steady_clock::now();
    for (child &c : children)
        if (!c.exited && !c.killed && now >= c.deadline) {
            kill(c.pid, SIGKILL);
            c.killed = true;
        }
}

void reap_children() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        for (child &c : children)
            if (c.pid == pid) {
                c.exited = true;
                c.status = status;
            }
    finish_done();
}

} // namespace tray
