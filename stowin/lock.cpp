// SPDX-License-Identifier: MIT
// The server's lock: a queue of runs on the first screen's root, and the
// selection that each run takes from the one before it.
#include "lock.h"

#include "core.h"
#include "messages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include <sys/random.h>
#include <unistd.h>

namespace stowin {

namespace {

// ---- The queue ------------------------------------------------------------------
//
// The first root's _STOWIN_LOCK holds a pair for each run that has asked
// for the lock: its window and a number of its own, which the window also
// carries, so that an id the server has handed out again to another window
// is not taken for the run. A run's window is an InputOnly, override-redirect
// window carrying exactly that number: a pair that names anything else is
// no run's, whoever wrote it.
//
// The queue orders the runs. The selection _STOWIN_LOCK, which each run
// takes in the same write as its append, names the run that came last: the
// one a newcomer waits for where the queue no longer shows it, because some
// other client deleted or rewrote the queue. No property write touches it,
// and the server drops it with its owner's window.

constexpr std::uint32_t max_queue_units = 16384;

struct queue_place {
    xcb_window_t window = XCB_NONE;
    std::uint32_t number = 0;
    xcb_atom_t atom = XCB_NONE;
    xcb_atom_t changes_atom = XCB_NONE;
    xcb_window_t before = XCB_NONE; // the selection's owner when this run took it
    std::optional<std::uint32_t> before_number; // its number, once seen
    std::optional<std::size_t> offset; // of its pair, in items, as last read
    bool waits_for_before = false;     // the queue did not show it, as last read
    bool watches_queue = false;        // for the queue's changes, on the first root
    bool held = false;
    bool released = false;
    std::uint32_t changes = 0; // the change count, as read under the lock
    bool take_sent = false;
    bool take_all = false;
    xcb_get_property_cookie_t take{};
};
queue_place place;

// A window a run may have made, with the number it must carry; any number
// for the selection's owner, whose pair the queue may have lost.
struct run_ref {
    xcb_window_t window;
    std::optional<std::uint32_t> number;
    auto operator<=>(const run_ref &) const = default;
};

std::uint32_t own_number() {
    std::uint32_t n = 0;
    if (getrandom(&n, sizeof n, GRND_NONBLOCK) != sizeof n)
        n = static_cast<std::uint32_t>(getpid()) * 2654435761U ^
            static_cast<std::uint32_t>(std::time(nullptr));
    return n == 0 ? 1 : n;
}

xcb_window_t queue_root() { return xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root; }

bool a_root(xcb_window_t w) {
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(conn)); s.rem > 0; xcb_screen_next(&s))
        if (s.data->root == w)
            return true;
    return false;
}

xcb_get_property_cookie_t read_queue() {
    return xcb_get_property(conn, 0, queue_root(), place.atom, XCB_ATOM_CARDINAL, 0,
                            max_queue_units);
}

void put_in_queue(std::uint8_t mode, const std::vector<std::uint32_t> &items) {
    xcb_change_property(conn, mode, queue_root(), place.atom, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(items.size()), items.data());
}

void join_queue() { put_in_queue(XCB_PROP_MODE_APPEND, {place.window, place.number}); }

// Where this run's pair is, at any offset: another client may have written
// an odd number of items before it.
std::optional<std::size_t> find_pair(const std::vector<std::uint32_t> &items, xcb_window_t window,
                                     std::uint32_t number) {
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        if (items[i] == window && items[i + 1] == number)
            return i;
    return std::nullopt;
}

bool is_queue(const property &answer) {
    return answer->type == XCB_ATOM_CARDINAL && answer->format == 32;
}

// The queue as read, made a queue of runs again where some other program
// left a value that is none: one of another type is deleted while it still
// has that type, one longer than any queue of runs is deleted whole, and
// this run's pair goes in anew. Unset when it cannot be read.
std::optional<std::vector<std::uint32_t>> queue_items(xcb_get_property_cookie_t cookie) {
    property answer = collect(xcb_get_property_reply, cookie);
    if (!answer)
        return std::nullopt;
    if (answer->type != XCB_NONE && !is_queue(answer)) {
        xcb_discard_reply(
            conn, xcb_get_property(conn, 1, queue_root(), place.atom, answer->type, 0, UINT32_MAX)
                      .sequence);
        join_queue();
        answer = collect(xcb_get_property_reply, read_queue());
    } else if (answer->bytes_after > 0 &&
               !find_pair(property_items(answer), place.window, place.number)) {
        xcb_delete_property(conn, queue_root(), place.atom);
        join_queue();
        answer = collect(xcb_get_property_reply, read_queue());
    }
    if (!answer)
        return std::nullopt;
    return property_items(answer);
}

// The runs that may be ahead of this one: every pair before its own (at
// every offset, where the items before it are not whole pairs), and the
// run it took the selection from, unless the queue shows that run behind
// it. A pair of its own missing means the queue was deleted since its
// append: all that is there came later. Unset when the queue cannot be read.
std::optional<std::vector<run_ref>> ahead_of_this_run(xcb_get_property_cookie_t cookie,
                                                      std::vector<std::uint32_t> &items) {
    std::optional<std::vector<std::uint32_t>> read = queue_items(cookie);
    if (!read)
        return std::nullopt;
    items = std::move(*read);
    place.offset = find_pair(items, place.window, place.number);
    std::size_t end = place.offset.value_or(0);
    std::size_t step = end % 2 == 0 ? 2 : 1;
    std::vector<run_ref> ahead;
    for (std::size_t i = 0; i < end; i += step) {
        if (items[i] == place.window || items[i] == XCB_NONE || a_root(items[i]))
            continue;
        ahead.push_back({items[i], items[i + 1]});
    }
    // The run the selection came from, where the queue no longer shows it:
    // where it does, its pair says whether it is ahead, but only while the
    // queue shows this run's own pair too, to be placed against.
    bool in_queue =
        place.offset && std::find(items.begin(), items.end(), place.before) != items.end();
    place.waits_for_before = place.before != XCB_NONE && place.before != place.window && !in_queue;
    if (place.waits_for_before)
        ahead.push_back({place.before, place.before_number});
    return ahead;
}

// Of `ahead`, the runs that live on; each is watched for its end before it
// is asked, so that no end can come unseen. The others go into `not_live`.
std::vector<run_ref> live_runs(const std::vector<run_ref> &ahead, std::set<run_ref> &not_live) {
    struct asked {
        run_ref run;
        xcb_void_cookie_t watch;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t mark;
    };
    std::vector<asked> checks;
    checks.reserve(ahead.size());
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (const run_ref &r : ahead)
        checks.push_back(
            {r, xcb_change_window_attributes_checked(conn, r.window, XCB_CW_EVENT_MASK, &events),
             xcb_get_window_attributes(conn, r.window),
             xcb_get_property(conn, 0, r.window, place.atom, XCB_ATOM_CARDINAL, 0, 2)});
    xcb_flush(conn);
    std::vector<run_ref> live;
    for (const asked &c : checks) {
        auto attributes = collect(xcb_get_window_attributes_reply, c.attributes);
        property mark = collect(xcb_get_property_reply, c.mark);
        reply<xcb_generic_error_t> error(xcb_request_check(conn, c.watch));
        std::vector<std::uint32_t> carried = property_items(mark);
        bool a_run = !error && attributes &&
                     attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY &&
                     attributes->override_redirect != 0 && carried.size() == 1 &&
                     carried[0] != 0 && (!c.run.number || carried[0] == *c.run.number);
        if (a_run) {
            // From now on its number tells it from a later window of its id.
            if (c.run.window == place.before)
                place.before_number = carried[0];
            live.push_back({c.run.window, carried[0]});
            continue;
        }
        not_live.insert(c.run);
    }
    return live;
}

enum class outlasted { all, queue_changed, not_in_time };

// Waits by events for the runs of `live` to end, taking each that ends out
// of it, until `deadline`, or, while the queue is watched, until it changes.
// Waiting for another run is no silence of the server.
outlasted outlast(std::vector<run_ref> &live, std::chrono::steady_clock::time_point deadline) {
    bool changed = false;
    pause_watch();
    while (!live.empty() && !changed && check_connection()) {
        if (reply<xcb_generic_event_t> e{xcb_poll_for_event(conn)}) {
            if ((e->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
                auto *n = reinterpret_cast<xcb_destroy_notify_event_t *>(e.get());
                std::erase_if(live, [&](const run_ref &r) { return r.window == n->window; });
            } else if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                auto *n = reinterpret_cast<xcb_property_notify_event_t *>(e.get());
                changed = place.watches_queue && n->window == queue_root() && n->atom == place.atom;
            }
            continue;
        }
        if (!await_input(deadline))
            break;
    }
    resume_watch();
    if (live.empty())
        return outlasted::all;
    return changed ? outlasted::queue_changed : outlasted::not_in_time;
}

// The run the selection came from, waited for where the queue did not show
// it, may have ended before this run looked, and the server given its
// window's id to a later run's window: one queued behind this run, that
// waits for it in turn. That later run's pair is in the queue before it
// waits, so the queue is watched from then on, and read at once and at each
// change: once it shows the id behind this run's own pair, that window is
// no run this one came after.
bool before_is_behind() {
    if (!place.watches_queue) {
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn, queue_root(), XCB_CW_EVENT_MASK, &events);
        place.watches_queue = true;
    }
    std::vector<std::uint32_t> items =
        property_items(collect(xcb_get_property_reply, read_queue()));
    std::optional<std::size_t> own = find_pair(items, place.window, place.number);
    return own && std::find(items.begin() + static_cast<long>(*own + 2), items.end(),
                            place.before) != items.end();
}

// Waits for `live` as `outlast` does; the run the selection came from is
// waited for only while the queue does not show its id behind this run.
outlasted wait_for(std::vector<run_ref> &live, std::chrono::steady_clock::time_point deadline) {
    auto is_before = [](const run_ref &r) { return r.window == place.before; };
    bool for_before = place.waits_for_before && std::any_of(live.begin(), live.end(), is_before);
    if (for_before && before_is_behind())
        std::erase_if(live, is_before);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            return outlasted::not_in_time;
        outlasted how = outlast(live, deadline);
        if (how != outlasted::queue_changed)
            return how;
        if (std::any_of(live.begin(), live.end(), is_before) && before_is_behind())
            std::erase_if(live, is_before);
    }
}

// A run that gives up leaves the selection with its window. The runs it
// waited for that the queue no longer shows go back in at its head, so
// that a newcomer still finds them there.
void give_up(const std::vector<run_ref> &live, const std::vector<std::uint32_t> &items) {
    std::vector<std::uint32_t> lost;
    for (const run_ref &r : live)
        if (r.number && !find_pair(items, r.window, *r.number) &&
            !find_pair(lost, r.window, *r.number)) {
            lost.push_back(r.window);
            lost.push_back(*r.number);
        }
    if (!lost.empty()) {
        put_in_queue(XCB_PROP_MODE_PREPEND, lost);
        expect_sync();
    }
}

// What each look at the queue reads, with the screens' `what`.
struct queue_round {
    unsigned what = 0;
    xcb_get_property_cookie_t queue{};
    xcb_get_property_cookie_t changes{};
    std::vector<screen_reads> screens;
};

queue_round send_round(const display_start &d, unsigned what) {
    return {what, read_queue(),
            xcb_get_property(conn, 0, queue_root(), place.changes_atom, XCB_ATOM_CARDINAL, 0, 1),
            ask_screens(d, what)};
}

std::optional<std::vector<run_ref>> read_round(display_start &d, const queue_round &round,
                                              std::vector<std::uint32_t> &items) {
    std::optional<std::vector<run_ref>> ahead = ahead_of_this_run(round.queue, items);
    // Whatever some other client made of the count, the next change raises it.
    place.changes = first_item(collect(xcb_get_property_reply, round.changes)).value_or(0);
    read_screens(d, round.what, round.screens);
    return ahead;
}

void make_own_window() {
    const std::uint32_t override_redirect = 1;
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, place.window, queue_root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, place.window, place.atom, XCB_ATOM_CARDINAL,
                        32, 1, &place.number);
}

} // namespace

bool lock_display(display_start &d, unsigned what, const std::function<void()> &under_lock) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
    place.window = xcb_generate_id(conn);
    place.number = own_number();
    place.atom = d.a.display_lock;
    place.changes_atom = d.a.display_changes;
    make_own_window();
    join_queue();
    xcb_get_selection_owner_cookie_t owner = xcb_get_selection_owner(conn, place.atom);
    xcb_set_selection_owner(conn, place.window, place.atom, XCB_CURRENT_TIME);
    queue_round round = send_round(d, what & ~unsigned{ask_tops});
    if (under_lock)
        under_lock();
    xcb_flush(conn);
    if (auto o = collect(xcb_get_selection_owner_reply, owner))
        place.before = o->owner;
    std::set<run_ref> not_live;
    std::vector<std::uint32_t> items;
    for (bool first = true;; first = false) {
        std::optional<std::vector<run_ref>> ahead = read_round(d, round, items);
        if (!ahead) {
            if (check_connection())
                say(stderr, text::cannot_lock_display);
            return false;
        }
        std::erase_if(*ahead, [&](const run_ref &r) { return not_live.contains(r); });
        if (ahead->empty()) {
            place.held = true;
            // After a wait, what was asked with the lock may have been
            // changed yet by a run ahead: it is asked again.
            if (!first && under_lock) {
                under_lock();
                xcb_flush(conn);
            }
            return check_connection();
        }
        std::vector<run_ref> live = live_runs(*ahead, not_live);
        if (wait_for(live, deadline) != outlasted::all) {
            give_up(live, items);
            if (check_connection())
                say(stderr, text::display_busy);
            return false;
        }
        // All of them have ended now.
        not_live.insert(ahead->begin(), ahead->end());
        round = send_round(d, what);
        xcb_flush(conn);
    }
}

void release_display() {
    if (!place.held || place.released)
        return;
    place.released = true;
    // Alone, the queue is deleted if it still holds no more than one pair;
    // one taken that is not this run's own goes back. Behind runs that
    // left, or what other programs wrote, the queue is taken whole and put
    // back from the pair on, so that the queue is gone whenever no run
    // waits. Until it is back, the selection names this run, and its window
    // stays: a newcomer meanwhile waits for it, then finds the queue whole.
    if (!place.offset) {
        xcb_destroy_window(conn, place.window);
        expect_sync();
        return;
    }
    place.take_all = *place.offset > 0;
    place.take = xcb_get_property(conn, 1, queue_root(), place.atom, XCB_ATOM_CARDINAL, 0,
                                  place.take_all ? max_queue_units : 2);
    place.take_sent = true;
    if (place.take_all)
        xcb_set_selection_owner(conn, place.window, place.atom, XCB_CURRENT_TIME);
    else
        xcb_destroy_window(conn, place.window);
    expect_sync();
}

void finish_release() {
    release_display();
    if (!place.take_sent)
        return;
    place.take_sent = false;
    // The sync the run's end makes anyway brings the take's answer with it.
    sync_now();
    property taken = collect(xcb_get_property_reply, place.take);
    std::vector<std::uint32_t> back;
    if (taken && is_queue(taken) && taken->bytes_after == 0) {
        std::vector<std::uint32_t> items = property_items(taken);
        std::optional<std::size_t> mine = find_pair(items, place.window, place.number);
        if (mine)
            items.erase(items.begin(), items.begin() + static_cast<long>(*mine) + 2);
        back = std::move(items);
    }
    // Before the pairs behind: a newcomer's pair may already be there.
    if (!back.empty())
        put_in_queue(XCB_PROP_MODE_PREPEND, back);
    if (place.take_all)
        xcb_destroy_window(conn, place.window);
    // The server destroys the window with the connection; what goes back
    // must be carried out first.
    if (!back.empty())
        expect_sync();
}

void announce_change() {
    if (place.changes_atom == XCB_NONE || !place.held)
        return;
    ++place.changes;
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, queue_root(), place.changes_atom,
                        XCB_ATOM_CARDINAL, 32, 1, &place.changes);
    expect_sync();
}

} // namespace stowin
