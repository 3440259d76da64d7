// SPDX-License-Identifier: MIT
// The tray's figures, for scripts/tray-bench: how soon an icon comes after
// `stowin hide` and goes after `stowin show` (seen by an observer client as
// the icon window's MapNotify and DestroyNotify), the CPU it takes while
// idle, and its memory with 50 icons of 256x256. Reports; asserts nothing.
//   TRAY_BENCH_RUNS  hides and shows timed (default 50)
//   TRAY_BENCH_IDLE  seconds of idle CPU measured (default 60)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "eventually.h"
#include "tray.h"

using namespace harness;
using namespace tray;
using clock_type = std::chrono::steady_clock;

namespace {

double ms_since(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A client of its own that watches the root for new windows, and each
// new one for its map and its end.
struct observer {
    xclient x;
    std::map<xcb_window_t, long> targets; // icon window -> the window it stands for

    // Substructure events on the root report top-level windows as they are created. The sync makes
    // the server take the selection before the constructor returns, so an icon created by a run
    // started afterwards is not missed.
    explicit observer(const std::string &display) : x(display) {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x.c, x.root, XCB_CW_EVENT_MASK, &mask);
        x.sync();
    }

    // Gives -1 when the property is absent or does not hold exactly one value, so an unrelated
    // window matches no real target.
    long target_of(xcb_window_t w) {
        auto v = x.values(w, "_STOWIN_TRAY_ICON");
        return v && v->size() == 1 ? (*v)[0] : -1;
    }

    // One event handled: true when it is the map (or the end) of the icon
    // for `target` that is awaited.
    bool seen(xcb_generic_event_t *e, long target, bool map) {
        // The mask drops the top bit, which marks events sent by another client with SendEvent.
        switch (e->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            auto *c = reinterpret_cast<xcb_create_notify_event_t *>(e);
            // Docking reparents the icon into the host, out of reach of the root's substructure
            // events. Selecting on the window itself keeps its map and destroy coming wherever it
            // ends up.
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(x.c, c->window, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(x.c);
            return false;
        }
        case XCB_MAP_NOTIFY: {
            auto *m = reinterpret_cast<xcb_map_notify_event_t *>(e);
            // A map of a direct child of the root arrives twice, once through the root's selection
            // and once through the window's own. Taking the second kind alone counts it once.
            if (m->event != m->window)
                return false;
            // The property must be read while the window lives, since it can no longer be asked
            // for once the destroy event arrives. The answer is kept in the map for that moment.
            long t = target_of(m->window);
            targets[m->window] = t;
            return map && t == target;
        }
        case XCB_DESTROY_NOTIFY: {
            auto *d = reinterpret_cast<xcb_destroy_notify_event_t *>(e);
            if (d->event != d->window)
                return false;
            // The entry goes even when another icon was awaited, because the server may hand the
            // same id to a later window.
            auto it = targets.find(d->window);
            bool awaited = !map && it != targets.end() && it->second == target;
            if (it != targets.end())
                targets.erase(it);
            return awaited;
        }
        default: return false;
        }
    }
};

// Milliseconds from the run's start and from its exit to the awaited event. Both stay -1 when the
// event or the exit was not seen; from_exit is also negative when the icon changed before the run
// ended.
struct timing {
    double from_start = -1;
    double from_exit = -1;
};

// Runs stowin ARGS and watches for the icon's map or end meanwhile, so that
// each event is timed as it arrives, before or after the run's exit.
timing timed(observer &o, const std::string &display, const std::vector<std::string> &args,
             long target, bool map) {
    std::vector<std::string> argv = stowin_argv(args);
    std::vector<char *> cargv;
    // These pointers lead into the strings of argv, which must stay unchanged until the spawn.
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string env_display = "DISPLAY=" + display;
    // The run's environment holds DISPLAY and nothing else.
    char *envp[] = {env_display.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    // Taken before the spawn, so from_start includes launching the process.
    const auto start = clock_type::now();
    pid_t pid = -1;
    posix_spawn(&pid, cargv[0], &files, nullptr, cargv.data(), envp);
    posix_spawn_file_actions_destroy(&files);
    // A pidfd turns readable when the process ends, so one poll can wait for the exit and the X
    // connection together.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::optional<clock_type::time_point> exited, seen;
    while (!exited || !seen) {
        pollfd fds[2] = {{xcb_get_file_descriptor(o.x.c), POLLIN, 0}, {pidfd, POLLIN, 0}};
        // The pidfd of an ended process stays readable and would make poll return at once, so it
        // is left out after the exit. The 10 seconds bound each wait, not the whole loop.
        if (poll(fds, exited ? 1 : 2, 10000) <= 0)
            break;
        // Read before the events are handled, so the round trip in target_of is not charged to the
        // icon.
        const auto now = clock_type::now();
        if (!exited && (fds[1].revents & POLLIN) != 0) {
            waitpid(pid, nullptr, 0);
            exited = now;
        }
        // Drains the queue completely: events xcb has already read from the socket would not wake
        // the next poll.
        while (auto e = owned(xcb_poll_for_event(o.x.c)))
            if (o.seen(e.get(), target, map) && !seen)
                seen = now;
    }
    close(pidfd);
    timing t;
    if (seen && exited)
        t = {ms_since(start, *seen), ms_since(*exited, *seen)};
    return t;
}

void report(const char *what, std::vector<double> values) {
    // Timings of runs that saw no event are dropped, and the count printed last shows how many
    // remain.
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    if (values.empty()) {
        std::printf("%-34s no runs seen\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    // The index is rounded down: with 50 values the median is values[24], p10 values[4] and p90
    // values[44].
    auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
    std::printf("%-34s median %6.2f ms   p10 %6.2f   p90 %6.2f   min %6.2f   max %6.2f   (%zu)\n",
                what, at(0.5), at(0.1), at(0.9), values.front(), values.back(), values.size());
}

unsigned env_number(const char *name, unsigned fallback) {
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                            : fallback;
}

void latency(tray_desktop &t, unsigned runs) {
    desktop &d = *t.d;
    xcb_window_t w = client(d, "timed", 200, 200);
    set_net_icon(d.x, w, solid(32, 0xff3060c0U));
    // Connected before the first hide and kept for all runs, since a show is matched against the
    // target stored when the preceding hide mapped the icon.
    observer o(t.display());
    std::vector<double> hide_start, hide_exit, show_start, show_exit;
    for (unsigned i = 0; i < runs; ++i) {
        timing h = timed(o, t.display(), {"hide", hex(w)}, w, true);
        timing s = timed(o, t.display(), {"show", hex(w)}, w, false);
        hide_start.push_back(h.from_start);
        hide_exit.push_back(h.from_exit);
        show_start.push_back(s.from_start);
        show_exit.push_back(s.from_exit);
    }
    report("icon mapped, from hide's start", hide_start);
    report("icon mapped, from hide's exit", hide_exit);
    report("icon destroyed, from show's start", show_start);
    report("icon destroyed, from show's exit", show_exit);
}

long proc_field(pid_t pid, const std::string &file, const std::string &key) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/" + file));
    // In a line such as "VmRSS:   1234 kB", stol skips the blanks after the key and stops before
    // the unit, giving 1234. A missing key gives -1.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// utime + stime, in clock ticks.
long cpu_ticks(pid_t pid) {
    // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. Skipping two characters lands on field 3, the state.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

void idle_and_memory(tray_desktop &t, unsigned idle_seconds) {
    desktop &d = *t.d;
    std::vector<long> ids = large_icon_windows(d, 50);
    for (long id : ids)
        d.managed(static_cast<xcb_window_t>(id));
    // Hidden in the order of ids, because icons_are compares the order as well as the set.
    for (long id : ids)
        d.stowin({"hide", hex(static_cast<unsigned long>(id))});
    // Also waits for the stowin runs to finish, so their work does not fall into the idle figure.
    // On a timeout the measurements still go ahead, after the message.
    if (!eventually([&] { return icons_are(d.x, ids) && stowin_idle(d.x); }, 60))
        std::printf("the 50 icons never all docked\n");
    const pid_t pid = t.tray->c.pid;
    std::printf("%-34s %ld kB (peak %ld kB)\n", "resident, 50 icons of 256x256",
                proc_field(pid, "status", "VmRSS:"), proc_field(pid, "status", "VmHWM:"));
    // Keeps the pointer from resting on an icon during the idle period.
    move_away(d);
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const long ticks = cpu_ticks(pid) - before;
    // Ticks become milliseconds through the system's tick rate: 3 ticks at 100 per second print as
    // 30 ms, and nothing finer than one tick shows.
    std::printf("%-34s %.0f ms of CPU in %u s\n", "idle, 50 icons",
                1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)),
                idle_seconds);
}

} // namespace

int main() {
    tray_desktop t;
    // The host must own the tray before stowin-tray starts. The empty list waits for the state
    // with no hidden windows.
    if (!t.start_host(host("trayer")) || !t.start_tray() || !eventually_icons(t.x(), {})) {
        std::fprintf(stderr, "trayer, or stowin-tray in it, did not start\n");
        return 1;
    }
    // Goes first: its last step shows the window again, leaving the 50 hidden later as the exact
    // set icons_are expects.
    latency(t, env_number("TRAY_BENCH_RUNS", 50));
    idle_and_memory(t, env_number("TRAY_BENCH_IDLE", 60));
    return 0;
}
