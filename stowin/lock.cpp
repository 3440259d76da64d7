// SPDX-License-Identifier: MIT
// The server's lock: a queue of runs on the first screen's root.
#include "lock.h"

#include "core.h"
#include "messages.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <utility>

#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

namespace stowin {

namespace {

// ---- The queue ------------------------------------------------------------------
//
// The first root's _STOWIN_LOCK holds a pair for each run that has asked
// for the lock: its window and a number of its own, which the window also
// carries, so that an id the server has handed out again to another window
// is not taken for the run. A pair is live while its window carries it.

constexpr std::uint32_t max_queue_units = 16384;

struct queue_place {
    xcb_window_t window = XCB_NONE;
    std::uint32_t number = 0;
    std::uint32_t index = 0; // of its pair in the queue
    xcb_atom_t atom = XCB_NONE;
    bool held = false;
    bool released = false;
};
queue_place place;

std::uint32_t own_number() {
    std::uint32_t n = 0;
    if (getrandom(&n, sizeof n, GRND_NONBLOCK) != sizeof n)
        n = static_cast<std::uint32_t>(getpid()) * 2654435761U ^
            static_cast<std::uint32_t>(std::time(nullptr));
    return n == 0 ? 1 : n;
}

xcb_window_t queue_root() { return xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root; }

xcb_get_property_cookie_t read_queue(std::uint32_t from) {
    return xcb_get_property(conn, 0, queue_root(), place.atom, XCB_ATOM_CARDINAL, from,
                            max_queue_units);
}

void join_queue() {
    const std::uint32_t pair[] = {place.window, place.number};
    xcb_change_property(conn, XCB_PROP_MODE_APPEND, queue_root(), place.atom, XCB_ATOM_CARDINAL, 32,
                        2, pair);
}

// The queue as far as this run's own pair. A queue that is not one, left
// by some other program, could take no pair: it is taken away, but only
// while it is still what was read, and this run's pair goes in anew.
std::vector<std::uint32_t> queue_items(xcb_get_property_cookie_t cookie) {
    property answer = collect(xcb_get_property_reply, cookie);
    if (answer && answer->type != XCB_NONE &&
        (answer->type != XCB_ATOM_CARDINAL || answer->format != 32)) {
        xcb_discard_reply(
            conn, xcb_get_property(conn, 1, queue_root(), place.atom, answer->type, 0, UINT32_MAX)
                      .sequence);
        join_queue();
        answer = collect(xcb_get_property_reply, read_queue(0));
    }
    std::vector<std::uint32_t> items = property_items(answer);
    auto has_mine = [&] {
        for (std::size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i] == place.window && items[i + 1] == place.number)
                return true;
        return false;
    };
    // A queue longer than one read, of runs that gave up behind one that
    // never ended, is read on.
    while (answer && answer->bytes_after > 0 && !has_mine()) {
        answer =
            collect(xcb_get_property_reply, read_queue(static_cast<std::uint32_t>(items.size())));
        std::vector<std::uint32_t> more = property_items(answer);
        if (more.empty())
            break;
        items.insert(items.end(), more.begin(), more.end());
    }
    return items;
}

// The pairs before this run's own, by window; unset when the queue holds
// no pair of this run's, or cannot be read.
std::optional<std::unordered_map<xcb_window_t, std::uint32_t>>
ahead_of_this_run(xcb_get_property_cookie_t cookie) {
    std::vector<std::uint32_t> items = queue_items(cookie);
    std::optional<std::size_t> mine;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i] == place.window && items[i + 1] == place.number)
            mine = i;
    if (!mine)
        return std::nullopt;
    place.index = static_cast<std::uint32_t>(*mine / 2);
    std::unordered_map<xcb_window_t, std::uint32_t> ahead;
    // A pair under this run's own id is an earlier holder of that id, gone.
    for (std::size_t i = 0; i < *mine; i += 2)
        if (items[i] != place.window)
            ahead[items[i]] = items[i + 1];
    return ahead;
}

// Of the windows ahead, those whose runs live on; each is watched for its
// end before it is asked, so that no end can come unseen.
std::vector<xcb_window_t> live_runs(const std::unordered_map<xcb_window_t, std::uint32_t> &ahead,
                                    const atoms &a) {
    struct asked {
        xcb_window_t window;
        std::uint32_t number;
        xcb_void_cookie_t watch;
        xcb_get_property_cookie_t mark;
    };
    std::vector<asked> checks;
    checks.reserve(ahead.size());
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (auto [window, number] : ahead)
        checks.push_back(
            {window, number,
             xcb_change_window_attributes_checked(conn, window, XCB_CW_EVENT_MASK, &events),
             ask_property(window, a.display_lock, 1)});
    xcb_flush(conn);
    std::vector<xcb_window_t> live;
    for (const asked &c : checks) {
        std::optional<std::uint32_t> mark = first_item(collect(xcb_get_property_reply, c.mark));
        reply<xcb_generic_error_t> error(xcb_request_check(conn, c.watch));
        if (!error && mark == c.number)
            live.push_back(c.window);
    }
    return live;
}

// Waits by events for the runs of `live` to end, until `deadline`. Waiting
// for another run is no silence of the server.
bool outlast(std::vector<xcb_window_t> live, std::chrono::steady_clock::time_point deadline) {
    pause_watch();
    while (!live.empty() && check_connection()) {
        if (reply<xcb_generic_event_t> e{xcb_poll_for_event(conn)}) {
            if ((e->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
                auto *n = reinterpret_cast<xcb_destroy_notify_event_t *>(e.get());
                std::erase(live, n->window);
            }
            continue;
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        pollfd p{xcb_get_file_descriptor(conn), POLLIN, 0};
        poll(&p, 1,
             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) +
                 1);
    }
    resume_watch();
    return live.empty();
}

} // namespace

bool lock_display(display_start &d, unsigned what, const std::function<void()> &under_lock) {
    const atoms &a = d.a;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
    place.window = xcb_generate_id(conn);
    place.number = own_number();
    place.atom = a.display_lock;
    const std::uint32_t override_redirect = 1;
    xcb_window_t first_root = queue_root();
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, place.window, first_root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, place.window, a.display_lock,
                        XCB_ATOM_CARDINAL, 32, 1, &place.number);
    join_queue();
    xcb_get_property_cookie_t queue = read_queue(0);
    std::vector<screen_reads> asked = ask_screens(d, what & ~unsigned{ask_tops});
    if (under_lock)
        under_lock();
    xcb_flush(conn);
    auto ahead = ahead_of_this_run(queue);
    if (!ahead) {
        if (check_connection())
            say(stderr, text::cannot_lock_display);
        return false;
    }
    read_screens(d, what & ~unsigned{ask_tops}, asked);
    if (ahead->empty()) {
        place.held = true;
        return true;
    }
    // Someone was ahead: what was read may be changed yet by that run.
    // The caller's answers are left for the batch sent again.
    if (!outlast(live_runs(*ahead, a), deadline)) {
        if (check_connection())
            say(stderr, text::display_busy);
        return false;
    }
    place.held = true;
    asked = ask_screens(d, what);
    xcb_flush(conn);
    read_screens(d, what, asked);
    if (under_lock)
        under_lock();
    xcb_flush(conn);
    return check_connection();
}

void release_display() {
    if (!place.held || place.released)
        return;
    place.released = true;
    // Deleted only when no pair follows this run's own: then nobody waits
    // on the queue, and all ahead of this run are gone.
    xcb_get_property_cookie_t cookie = xcb_get_property(
        conn, 1, queue_root(), place.atom, XCB_ATOM_CARDINAL, (place.index + 1) * 2, 0);
    xcb_discard_reply(conn, cookie.sequence);
    expect_sync();
}

} // namespace stowin
