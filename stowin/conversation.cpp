// SPDX-License-Identifier: MIT
// The X conversation: connection, watchdog, replies, pacing, confirmation,
// atoms and properties.
#include "conversation.h"

#include "messages.h"

#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace stowin {

xcb_connection_t *conn = nullptr;
xcb_window_t root = 0;

namespace {

// ---- The watchdog -------------------------------------------------------------
//
// A server that sends nothing for this long ends the run, as a kill would:
// the order of every change makes that harmless, and the history's lock is
// free again for runs on other displays. Only a wait for another process's
// lock on the file is not counted, and neither is a time the run itself was
// not running (stopped, or a debugger's), which says nothing of the server.
constexpr int silence_limit_s = 3;
constexpr long long silence_limit_ns = silence_limit_s * 1'000'000'000LL;
// The watchdog looks this often, so a server heard between two looks, or a
// run stopped, starts a fresh bound without a system call from the run.
constexpr long tick_us = 250'000;
// A look that comes this late means the run itself was not running.
constexpr long long late_ns = 1'000'000'000LL;

bool watching = false;

// Shared with the handlers, hence lock-free atomics.
std::atomic<long long> heard_at{0}; // the last sign of life, in steady ns
std::atomic<int> watched_fd{-1};    // the X socket, once there is one
std::atomic<bool> continued{false}; // a SIGCONT came since the last look
static_assert(std::atomic<long long>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler's own notes of its last look.
long long looked_at = 0;
int queued_before = -1; // bytes of ours the server had not read; -1 unknown
bool full_before = false;

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Whether the server showed life since the last look, from what the kernel
// holds of the connection: replies waiting unread, or our requests read.
// Only a shrinking queue is the server's doing; a grown one may be ours,
// but not when the socket took no more of ours at the last look: then only
// the server's reads made room.
bool server_stirred(int fd) {
    if (fd < 0) {
        queued_before = -1;
        return false;
    }
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0)
        return true;
    int queued = -1;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0)
        queued = -1;
    bool full = (p.revents & POLLOUT) == 0;
    bool read = queued_before >= 0 && queued >= 0 &&
                (queued < queued_before || (full_before && queued != queued_before));
    queued_before = queued;
    full_before = full;
    return read;
}

// Async-signal-safe: system calls and lock-free atomics only.
extern "C" void on_watch_tick(int /*signal*/) {
    int saved = errno;
    long long now = now_ns();
    bool stirred = server_stirred(watched_fd.load());
    bool late = now - looked_at > late_ns;
    looked_at = now;
    if (stirred || late || continued.exchange(false)) {
        heard_at = now;
    } else if (now - heard_at.load() >= silence_limit_ns) {
        (void)!write(STDERR_FILENO, server_silent_text.data(), server_silent_text.size() - 1);
        _exit(1);
    }
    errno = saved;
}

// A run continued after a stop starts a fresh bound.
extern "C" void on_continue(int /*signal*/) {
    continued = true;
    heard_at = now_ns();
}

// Requests sent that no reply has followed yet: a server may drop what it
// has not read when the connection closes, so the run syncs before it ends.
bool unconfirmed = false;
bool connection_lost = false;

} // namespace

void resume_watch() {
    pause_watch(); // no look while the notes below are set
    struct sigaction action {};
    // The handlers return, so the run's own calls must not fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = on_watch_tick;
    sigaction(SIGALRM, &action, nullptr);
    looked_at = now_ns();
    heard_at = looked_at;
    queued_before = -1;
    continued = false;
    watching = true;
    itimerval timer{};
    timer.it_value.tv_usec = tick_us;
    timer.it_interval.tv_usec = tick_us;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void pause_watch() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    watching = false;
}

// No system call: a batch of thousands of replies notes each one.
void server_answered() {
    if (watching)
        heard_at = now_ns();
}

bool open_connection() {
    resume_watch();
    int screen_number = 0; // the run's own screen's, among the server's
    conn = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn) != 0) {
        std::fputs(text::no_display, stderr);
        xcb_disconnect(conn);
        conn = nullptr;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    root = screens.data->root;
    watched_fd = xcb_get_file_descriptor(conn);
    return true;
}

bool close_connection() {
    sync_now();
    bool kept = check_connection();
    watched_fd = -1;
    xcb_disconnect(conn);
    conn = nullptr;
    return kept;
}

// ---- Pacing -------------------------------------------------------------------
//
// A server busy with a long batch of changes sends nothing until it is
// through, and would look silent to the watchdog. So a batch of changes
// asks for an answer every so many requests, and each answer that has come
// counts as life. Only a batch far ahead of the answers waits for one, the
// oldest, which the server has had the time of thousands of requests to
// reach. A batch of a few hundred windows never waits here.

namespace {

constexpr unsigned requests_per_mark = 256;
constexpr std::size_t marks_ahead = 16;

// The marks asked and not yet answered, oldest first, in a ring.
struct pacing {
    unsigned since_mark = 0;
    std::array<xcb_get_input_focus_cookie_t, marks_ahead + 1> marks{};
    std::size_t oldest = 0;
    std::size_t count = 0;

    xcb_get_input_focus_cookie_t &front() { return marks[oldest]; }
    void pop() {
        oldest = (oldest + 1) % marks.size();
        --count;
    }
};
pacing paced;

} // namespace

void note_sent(unsigned requests) {
    paced.since_mark += requests;
    if (paced.since_mark < requests_per_mark)
        return;
    paced.since_mark = 0;
    paced.marks[(paced.oldest + paced.count++) % paced.marks.size()] = xcb_get_input_focus(conn);
    xcb_flush(conn);
    while (paced.count > 0) {
        void *answer = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(conn, paced.front().sequence, &answer, &error) == 0)
            break;
        std::free(answer);
        std::free(error);
        paced.pop();
        server_answered();
    }
    if (paced.count > marks_ahead) {
        collect(xcb_get_input_focus_reply, paced.front());
        paced.pop();
    }
}

// ---- Confirmation -------------------------------------------------------------

bool check_connection() {
    if (xcb_connection_has_error(conn) == 0)
        return true;
    if (!connection_lost)
        say(stderr, text::connection_lost);
    connection_lost = true;
    return false;
}

bool await_input(std::chrono::steady_clock::time_point deadline) {
    xcb_flush(conn);
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return false;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    pollfd p{xcb_get_file_descriptor(conn), POLLIN, 0};
    poll(&p, 1, static_cast<int>(ms) + 1);
    return true;
}

namespace {

// The texts of the core protocol's errors, as X clients have always shown them.
const char *error_text(std::uint8_t code, char (&number)[8]) {
    static constexpr const char *texts[] = {
        nullptr,
        "BadRequest (invalid request code or no such operation)",
        "BadValue (integer parameter out of range for operation)",
        "BadWindow (invalid Window parameter)",
        "BadPixmap (invalid Pixmap parameter)",
        "BadAtom (invalid Atom parameter)",
        "BadCursor (invalid Cursor parameter)",
        "BadFont (invalid Font parameter)",
        "BadMatch (invalid parameter attributes)",
        "BadDrawable (invalid Pixmap or Window parameter)",
        "BadAccess (attempt to access private resource denied)",
        "BadAlloc (insufficient resources for operation)",
        "BadColor (invalid Colormap parameter)",
        "BadGC (invalid GC parameter)",
        "BadIDChoice (invalid resource ID chosen for this connection)",
        "BadName (named color or font does not exist)",
        "BadLength (poly request too large or internal Xlib length error)",
        "BadImplementation (server does not implement operation)",
    };
    if (code > 0 && code < std::size(texts))
        return texts[code];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(code));
    return number;
}

} // namespace

namespace {
std::unordered_set<xcb_window_t> gone;
} // namespace

bool vanished(xcb_window_t window) { return gone.contains(window); }

bool confirm(const std::vector<xcb_void_cookie_t> &requests, std::vector<bool> *took) {
    bool ok = true;
    // One sync answers for them all; the checks below then wait no more.
    if (!requests.empty()) {
        for (; paced.count > 0; paced.pop())
            xcb_discard_reply(conn, paced.front().sequence);
        paced.since_mark = 0;
        collect(xcb_get_input_focus_reply, xcb_get_input_focus(conn));
        unconfirmed = false;
    }
    for (xcb_void_cookie_t cookie : requests) {
        reply<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
        // A window that went meanwhile is no fault of the run's: the
        // caller says so in its own words.
        if (error && error->error_code == XCB_WINDOW) {
            gone.insert(error->resource_id);
        } else if (error) {
            char number[8];
            say(stderr, text::request_failed, static_cast<unsigned>(error->major_code),
                error->resource_id, error_text(error->error_code, number));
            ok = false;
        }
        if (took != nullptr)
            took->push_back(!error);
    }
    return check_connection() && ok;
}

void expect_sync() { unconfirmed = true; }

void sync_now() {
    if (unconfirmed)
        collect(xcb_get_input_focus_reply, xcb_get_input_focus(conn));
    unconfirmed = false;
}

void leave_unconfirmed(const std::vector<xcb_void_cookie_t> &requests) {
    for (xcb_void_cookie_t cookie : requests)
        xcb_discard_reply(conn, cookie.sequence);
    unconfirmed = unconfirmed || !requests.empty();
}

// ---- Atoms ----------------------------------------------------------------------

namespace {

struct named_atom {
    const char *name;
    xcb_atom_t atoms::*member;
};

constexpr named_atom atom_table[] = {
    {"_NET_WM_NAME", &atoms::net_wm_name},
    {"WM_NAME", &atoms::wm_name},
    {"_STOWIN_HIDDEN", &atoms::hidden},
    {"ATOM", &atoms::atom},
    {"WM_STATE", &atoms::wm_state},
    {"_NET_WM_STATE", &atoms::net_wm_state},
    {"_NET_WM_STATE_HIDDEN", &atoms::net_wm_state_hidden},
    {"_NET_ACTIVE_WINDOW", &atoms::net_active_window},
    {"_NET_SUPPORTING_WM_CHECK", &atoms::net_supporting_wm_check},
    {"_NET_CLIENT_LIST", &atoms::net_client_list},
    {"_NET_CURRENT_DESKTOP", &atoms::net_current_desktop},
    {"_NET_WM_DESKTOP", &atoms::net_wm_desktop},
    {"_NET_NUMBER_OF_DESKTOPS", &atoms::net_number_of_desktops},
    {"_STOWIN_LOCK", &atoms::display_lock},
    {"_STOWIN_CHANGES", &atoms::display_changes},
};
static_assert(std::size(atom_table) == named_atom_count);

xcb_intern_atom_cookie_t intern(const char *name, bool only_if_exists) {
    return xcb_intern_atom(conn, only_if_exists ? 1 : 0,
                           static_cast<std::uint16_t>(std::strlen(name)), name);
}

} // namespace

atom_cookies ask_atoms() {
    atom_cookies cookies;
    for (std::size_t i = 0; i < named_atom_count; ++i)
        cookies[i] = intern(atom_table[i].name, false);
    // A window's state can only hold atoms that exist: none is made here.
    for (std::size_t i = 0; i < client_state_count; ++i)
        cookies[named_atom_count + i] = intern(client_state_names[i], true);
    cookies[cookies.size() - 2] = intern("WM_OCCUPATION", true);
    cookies.back() = intern("WM_WORKSPACESLIST", true);
    return cookies;
}

atoms collect_atoms(const atom_cookies &cookies) {
    auto get = [&](std::size_t i) -> xcb_atom_t {
        auto answer = collect(xcb_intern_atom_reply, cookies[i]);
        return answer ? answer->atom : XCB_NONE;
    };
    atoms a;
    for (std::size_t i = 0; i < named_atom_count; ++i)
        a.*atom_table[i].member = get(i);
    for (std::size_t i = 0; i < client_state_count; ++i)
        a.client_states[i] = get(named_atom_count + i);
    a.wm_occupation = get(cookies.size() - 2);
    a.wm_workspaces = get(cookies.size() - 1);
    return a;
}

// ---- Properties -------------------------------------------------------------------

xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property,
                                       std::uint32_t units) {
    return xcb_get_property(conn, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
}

bool has_property(const property &answer) { return answer && answer->type != XCB_NONE; }

std::string property_text(const property &answer) {
    if (!has_property(answer))
        return {};
    const char *bytes = static_cast<const char *>(xcb_get_property_value(answer.get()));
    std::size_t size = static_cast<std::size_t>(xcb_get_property_value_length(answer.get()));
    if (answer->format != 32)
        return {bytes, strnlen(bytes, size)};
    // The X library hands format-32 items over as native longs, so a
    // format-32 "name" always read as those bytes, cut at the first NUL;
    // read it the same way.
    std::string wide;
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        std::int32_t item;
        std::memcpy(&item, bytes + at, 4);
        long widened = item;
        wide.append(reinterpret_cast<const char *>(&widened), sizeof widened);
    }
    return wide.substr(0, strnlen(wide.data(), wide.size()));
}

std::vector<std::uint32_t> property_items(const property &answer) {
    if (!has_property(answer) || answer->format != 32)
        return {};
    const auto *items = static_cast<const std::uint32_t *>(xcb_get_property_value(answer.get()));
    return {items, items + xcb_get_property_value_length(answer.get()) / 4};
}

std::optional<std::uint32_t> first_item(const property &answer) {
    std::vector<std::uint32_t> items = property_items(answer);
    return items.empty() ? std::nullopt : std::optional<std::uint32_t>(items[0]);
}

std::vector<xcb_window_t> tree_children(const reply<xcb_query_tree_reply_t> &tree) {
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

} // namespace stowin
