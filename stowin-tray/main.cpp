// SPDX-License-Identifier: MIT
// stowin-tray: an icon in the system tray for each window that stowin hid,
// which shows it again when clicked; every change goes through stowin.
#include "tray.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#ifndef STOWIN_TRAY_VERSION
#error "STOWIN_TRAY_VERSION must name the version"
#endif

namespace tray {
namespace {

const char usage[] = "Usage: stowin-tray [--no-launcher] [--deadline SECONDS]\n"
                     "       stowin-tray --help | --version\n"
                     "Shows an icon in the system tray for each window hidden by stowin:\n"
                     "a left click shows the window, a right click opens a menu of them all.\n"
                     "\n"
                     "  --no-launcher        Leave out the icon that picks a window to hide\n"
                     "  --deadline SECONDS   Kill a run of stowin that takes longer (default 30)\n"
                     "  --help               Show this text\n"
                     "  --version            Show the version\n";

// 0 to go on, else the exit status plus one.
int parse_options(int argc, char **argv, bool &launcher) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--deadline") {
            char *end = nullptr;
            long seconds = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || seconds < 1 ||
                seconds > 3600) {
                std::fprintf(stderr,
                             "[stowin-tray] --deadline takes a number of seconds, 1 to 3600\n%s",
                             usage);
                return 3;
            }
            s.child_deadline = static_cast<int>(seconds);
            ++i;
            continue;
        }
        if (a == "--help") {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 ? 1 : 2;
        }
        if (a == "--version") {
            std::puts("stowin-tray " STOWIN_TRAY_VERSION);
            return std::fflush(stdout) == 0 ? 1 : 2;
        }
        if (a == "--no-launcher") {
            launcher = false;
            continue;
        }
        std::fprintf(stderr, "[stowin-tray] Unknown option '%s'\n%s", argv[i], usage);
        return 3;
    }
    return 0;
}

xcb_window_t instance_owner() {
    reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(
        conn, xcb_get_selection_owner(conn, atoms.tray_instance), nullptr));
    return r ? r->owner : XCB_NONE;
}

// How long a holder that neither answers nor goes is waited for: one that
// is stopped still runs.
constexpr int answer_ms = 2000;

// Whether the holder of _STOWIN_TRAY runs: a running one answers a
// conversion of it. One killed a moment ago holds it until the server has
// seen its connection close, and then its window goes.
bool holder_runs(xcb_window_t holder) {
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_void_cookie_t watch =
        xcb_change_window_attributes_checked(conn, holder, XCB_CW_EVENT_MASK, &events);
    xcb_convert_selection(conn, s.leader, atoms.tray_instance, atoms.timestamp, atoms.tray_instance,
                          XCB_CURRENT_TIME);
    if (reply<xcb_generic_error_t> gone(xcb_request_check(conn, watch)); gone)
        return false;
    pollfd server{xcb_get_file_descriptor(conn), POLLIN, 0};
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_ms);
    for (;;) {
        reply<xcb_generic_event_t> ev(xcb_poll_for_event(conn));
        if (!ev) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                bound - std::chrono::steady_clock::now());
            if (xcb_connection_has_error(conn) || left.count() <= 0)
                return true;
            poll(&server, 1, static_cast<int>(left.count()) + 1);
            continue;
        }
        const auto type = ev->response_type & 0x7f;
        if (type == XCB_SELECTION_NOTIFY &&
            reinterpret_cast<const xcb_selection_notify_event_t *>(ev.get())->requestor == s.leader)
            return true;
        if (type == XCB_DESTROY_NOTIFY &&
            reinterpret_cast<const xcb_destroy_notify_event_t *>(ev.get())->window == holder)
            return false;
    }
}

// The selection _STOWIN_TRAY names the one instance of a display; it is
// taken only when nobody holds it, or its holder turns out to be gone.
bool only_instance() {
    s.leader = xcb_generate_id(conn);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn, 0, s.leader, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    for (int tries = 0; tries < 3 && !xcb_connection_has_error(conn); ++tries) {
        xcb_window_t holder = instance_owner();
        if (holder == XCB_NONE) {
            xcb_set_selection_owner(conn, s.leader, atoms.tray_instance, XCB_CURRENT_TIME);
            holder = instance_owner();
            if (holder == s.leader)
                return true;
        }
        if (holder != XCB_NONE && holder_runs(holder))
            break;
    }
    std::fputs(xcb_connection_has_error(conn) ? server_gone : already_running, stderr);
    return false;
}

// Another instance asks whether this one runs: any answer says so, and
// the conversion is refused, as there is nothing to convert.
void answer_instance_request(const xcb_selection_request_event_t &e) {
    union {
        xcb_selection_notify_event_t event;
        char bytes[32];
    } answer{};
    answer.event.response_type = XCB_SELECTION_NOTIFY;
    answer.event.time = e.time;
    answer.event.requestor = e.requestor;
    answer.event.selection = e.selection;
    answer.event.target = e.target;
    answer.event.property = XCB_NONE;
    xcb_send_event(conn, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, answer.bytes);
}

int signal_descriptor() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// True when the run is to end: SIGTERM, SIGINT or SIGHUP.
bool take_signals(int fd) {
    signalfd_siginfo info;
    bool end = false;
    while (read(fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCHLD)
            reap_children();
        else
            end = true;
    }
    return end;
}

} // namespace
} // namespace tray

namespace tray {
namespace {

void on_press(const xcb_button_press_event_t &e) {
    slot *sl = slot_of_window(e.event);
    if (sl == nullptr)
        return;
    if (e.detail == 3) {
        open_menu(e.root_x, e.root_y, e.time);
    } else if (e.detail == 1 && sl->target == XCB_NONE) {
        start_pick(e.time);
    } else if (e.detail == 1 && !sl->busy) {
        hide_tooltip();
        run_stowin("show", sl->target);
    }
}

void on_configure(const xcb_configure_notify_event_t &e) {
    slot *sl = slot_of_window(e.window);
    if (sl == nullptr || e.event != e.window || e.width == 0 || e.height == 0)
        return;
    fit_hints(*sl, e.width, e.height);
    if (sl->width == e.width && sl->height == e.height)
        return;
    sl->width = e.width;
    sl->height = e.height;
    draw_slot(*sl);
}

void on_property(const xcb_property_notify_event_t &e) {
    if (e.window == screen->root) {
        // A stowin run has committed a change: every commit raises the count.
        if (e.atom == atoms.stowin_changes)
            s.list_wanted = true;
        return;
    }
    if (slot_of_target(e.window) == nullptr)
        return;
    if (e.atom == atoms.net_wm_name || e.atom == XCB_ATOM_WM_NAME)
        s.names_wanted.push_back(e.window);
    else if (e.atom == atoms.net_wm_icon || e.atom == XCB_ATOM_WM_HINTS)
        s.icons_wanted.push_back(e.window);
}

// A hidden window that is mapped or destroyed takes its icon with it; the
// tray's owner that is destroyed takes them all to the next tray.
void on_structure(const xcb_generic_event_t *ev) {
    // MapNotify and DestroyNotify both start with the event's and the
    // window's ids.
    const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(ev);
    xcb_window_t window = e->window;
    if (e->event != window)
        return;
    bool destroyed = (ev->response_type & 0x7f) == XCB_DESTROY_NOTIFY && window != XCB_NONE;
    if (destroyed && window == s.host.owner)
        on_host_gone();
    else if (destroyed && window == s.host.compositor)
        on_compositor_gone();
    else if (slot_of_target(window) != nullptr && window != XCB_NONE)
        remove_slot(window);
}

void on_crossing(const xcb_enter_notify_event_t &e, bool enter) {
    slot *sl = slot_of_window(e.event);
    if (sl == nullptr)
        return;
    if (enter)
        show_tooltip(*sl, e.root_x, e.root_y);
    else
        leave_tooltip();
}

// False when the run is to end: the instance's selection was taken.
bool handle(const xcb_generic_event_t *ev) {
    if (pick_event(ev) || menu_event(ev) || tooltip_event(ev))
        return true;
    switch (ev->response_type & 0x7f) {
    case 0: break; // a window gone before a request reached it
    case XCB_EXPOSE: {
        const auto *e = reinterpret_cast<const xcb_expose_event_t *>(ev);
        if (slot *sl = slot_of_window(e->window); sl && e->count == 0)
            draw_slot(*sl);
        break;
    }
    case XCB_BUTTON_PRESS: on_press(*reinterpret_cast<const xcb_button_press_event_t *>(ev)); break;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
        on_crossing(*reinterpret_cast<const xcb_enter_notify_event_t *>(ev),
                    (ev->response_type & 0x7f) == XCB_ENTER_NOTIFY);
        break;
    case XCB_CONFIGURE_NOTIFY:
        on_configure(*reinterpret_cast<const xcb_configure_notify_event_t *>(ev));
        break;
    case XCB_PROPERTY_NOTIFY:
        on_property(*reinterpret_cast<const xcb_property_notify_event_t *>(ev));
        break;
    case XCB_MAP_NOTIFY:
    case XCB_DESTROY_NOTIFY: on_structure(ev); break;
    case XCB_CLIENT_MESSAGE: {
        const auto *e = reinterpret_cast<const xcb_client_message_event_t *>(ev);
        if (e->window == screen->root && e->type == atoms.manager)
            on_manager(*e);
        break;
    }
    case XCB_SELECTION_REQUEST: {
        const auto *e = reinterpret_cast<const xcb_selection_request_event_t *>(ev);
        if (e->selection == atoms.tray_instance)
            answer_instance_request(*e);
        break;
    }
    case XCB_SELECTION_CLEAR: {
        const auto *e = reinterpret_cast<const xcb_selection_clear_event_t *>(ev);
        if (e->selection == atoms.tray_instance) {
            std::fputs(already_running, stderr);
            return false;
        }
        break;
    }
    }
    return true;
}

// Every event waiting, then the work they asked for, until none is left:
// reading icons may queue more events.
bool drain_events() {
    for (;;) {
        reply<xcb_generic_event_t> ev(xcb_poll_for_event(conn));
        while (ev) {
            if (!handle(ev.get()))
                return false;
            ev.reset(xcb_poll_for_queued_event(conn));
        }
        if (!s.icons_wanted.empty())
            read_wanted_icons();
        if (!s.names_wanted.empty())
            read_wanted_names();
        start_list_if_due();
        xcb_flush(conn);
        ev.reset(xcb_poll_for_queued_event(conn));
        if (!ev)
            return true;
        if (!handle(ev.get()))
            return false;
    }
}

void finish_session() {
    hide_tooltip();
    close_menu();
    destroy_icon_windows();
    xcb_flush(conn);
}

} // namespace
} // namespace tray

namespace {

// One poll without timeout for the server, the signals and the children's
// pipes: nothing wakes the program while nothing changes.
int run_loop(int signals) {
    using namespace tray;
    int xfd = xcb_get_file_descriptor(conn);
    for (;;) {
        if (!drain_events())
            return 1;
        if (xcb_connection_has_error(conn)) {
            std::fputs(server_gone, stderr);
            return 1;
        }
        std::vector<pollfd> fds{{xfd, POLLIN, 0}, {signals, POLLIN, 0}};
        child_fds(fds);
        if (poll(fds.data(), fds.size(), until_a_deadline()) < 0 && errno != EINTR)
            return 1;
        kill_overdue();
        if ((fds[1].revents & POLLIN) && take_signals(signals)) {
            finish_session();
            return 0;
        }
        for (std::size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents != 0)
                child_output(fds[i].fd);
    }
}

} // namespace

int main(int argc, char **argv) {
    using namespace tray;
    bool launcher = true;
    if (int done = parse_options(argc, argv, launcher))
        return done - 1;
    // Large replies (an icon's pixels) go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    signal(SIGPIPE, SIG_IGN);
    int signals = signal_descriptor();
    if (signals < 0 || !connect_display())
        return 1;
    if (!only_instance())
        return 1;
    const std::uint32_t root_events =
        XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &root_events);
    if (launcher)
        s.slots.push_back(slot{});
    find_tray();
    s.list_wanted = true;
    int status = run_loop(signals);
    xcb_disconnect(conn);
    return status;
}
