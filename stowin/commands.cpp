// SPDX-License-Identifier: MIT
// The commands, and the table that names them.
//
// Every command that changes something takes the same steps:
//   ask      the first batch: the atoms, and whether a manager runs on each
//            screen;
//   lock     the server, then the history file; what the run will change
//            is asked in the lock's own write, and read once the lock is
//            known to be the run's (again, after a wait for a run ahead);
//            a run waiting for another display's file lock holds only its
//            own server;
//   act      the history change staged (written beside the old file), then
//            the change to the windows;
//   confirm  by the server, and under a manager by the manager;
//   commit   the staged history in the old one's place, or given up.
// A kill or an overlapping run at any step must leave every window
// recoverable, so the history never names fewer windows than are hidden
// here: a window is marked, then recorded, then unmapped; it is mapped,
// then its record goes, then its mark. The mark may go out in the same
// write as the map where no manager stands between: the server carries
// both out, in order. The lock goes with a command's last write, so that
// it costs no round trip of its own: the command lets it go, handing the
// release to a step whose write may be the last, and sending it after its
// own last change otherwise. The run's end lets go for one that failed.
#include "commands.h"

#include "changes.h"
#include "conversation.h"
#include "core.h"
#include "hide_show.h"
#include "history.h"
#include "listing.h"
#include "lock.h"
#include "messages.h"
#include "output.h"
#include "survey.h"
#include "windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace stowin {

namespace {

// Unmapping a root does nothing, and mapping one shows nothing.
bool refuse_root(window_id id) {
    if (!is_root(id))
        return false;
    report_window(id, text::window_is_root);
    return true;
}

int list_hidden_windows() {
    const unsigned marked_on_screen = ask_marker | ask_attributes;
    std::optional<survey> view =
        survey_display(intent::read, ask_names | marked_on_screen, marked_on_screen);
    if (!view)
        return 1;
    survey &v = *view;
    // The still hidden windows that no record names are named a round
    // later, with the listed clients asked for their marks.
    std::vector<window_info> extra;
    auto add_extra = [&](std::size_t from) {
        std::size_t named_from = extra.size();
        for (std::size_t i : unrecorded(v, from))
            if (still_hidden(v.others[i]))
                extra.push_back(v.others[i]);
        ask_windows(extra, v.d.a, ask_names, named_from);
        return named_from;
    };
    add_extra(0);
    std::size_t listed = ask_listed(v);
    collect_windows(extra);
    collect_windows(v.others, listed);
    look_again_once_caught_up(v.d, {{&v.others, listed}});
    collect_windows(extra, add_extra(listed));
    std::size_t lines = 0;
    for (std::size_t i = 0; i < v.recorded.size(); ++i) {
        const window_info &w = v.recorded[i];
        // On screen again, mapped by someone else: no longer hidden.
        if (shown_again(w))
            continue;
        print_window_line(v.file.ids[i], marked_here(w) ? w.name : std::string());
        ++lines;
    }
    for (const window_info &w : extra)
        print_window_line(w.id, w.name);
    if (lines + extra.size() == 0)
        say(stdout, text::no_hidden_windows);
    return 0;
}

// Empties the history, then takes the mark off every window of this
// server, so that they stay hidden and are no longer listed.
int clear_history() {
    std::optional<survey> view = survey_display(intent::create, ask_marker, ask_marker);
    if (!view || !replace_history(view->file, {}))
        return 1;
    announce_change();
    survey &v = *view;
    std::vector<xcb_window_t> marked;
    for (const auto *windows : {&v.recorded, &v.others})
        for (const window_info &w : *windows)
            if (marked_here(w))
                marked.push_back(w.id);
    std::size_t listed = ask_listed(v);
    drop_markers(marked, v.d.a);
    collect_windows(v.others, listed);
    marked.clear();
    for (std::size_t i = listed; i < v.others.size(); ++i)
        if (marked_here(v.others[i]))
            marked.push_back(v.others[i].id);
    drop_markers(marked, v.d.a);
    release_display();
    if (!check_connection())
        return 1;
    say(stdout, text::history_cleared);
    return 0;
}

// What restore does with each window it meets, and what it prints.
struct restoring {
    std::vector<const window_info *> to_map;
    std::vector<return_of> back;
    std::vector<xcb_window_t> stale; // marked, on screen again
    // What each mention prints, in order: its place in to_map, or
    // `repeated` for an id's second mention.
    static constexpr std::size_t repeated = SIZE_MAX;
    std::vector<std::pair<std::size_t, window_id>> mentions;
    std::unordered_set<window_id> seen;

    // A marked window on screen was shown by someone else: its mark and
    // record go, and it is not shown again.
    void meet(const window_info &w, window_id id) {
        if (shown_again(w)) {
            stale.push_back(w.id);
            return;
        }
        // A hand-edited file may hold an id twice; the second is no longer there.
        bool first = seen.insert(id).second;
        mentions.emplace_back(first ? to_map.size() : repeated, id);
        if (first)
            to_map.push_back(&w);
    }

    // Brings back those met since `from`.
    void map_from(std::size_t from, const display_start &d, const with_last_write &last = {}) {
        std::vector<const window_info *> batch(to_map.begin() + static_cast<long>(from),
                                               to_map.end());
        std::vector<return_of> got = bring_back(batch, d, last);
        back.insert(back.end(), got.begin(), got.end());
    }
};

// What restore tells of its windows: whether all came back, and whether
// one was destroyed meanwhile.
struct told {
    bool all_back = true;
    bool none_gone = true;
};

told tell_restored(const restoring &r) {
    told t;
    for (auto [at, id] : r.mentions) {
        if (at == restoring::repeated) {
            print_window_message(id, text::window_not_recorded);
            continue;
        }
        switch (r.back[at].how) {
        case brought::back: print_window_message(id, text::window_shown); break;
        case brought::kept_away: print_window_message(id, text::window_kept_away); break;
        case brought::gone:
            report_window(id, text::window_gone);
            t.none_gone = false;
            break;
        case brought::not_back:
            report_window(id, text::window_not_back);
            t.all_back = false;
            break;
        }
    }
    return t;
}

// Maps every window that this tool hid on this server, recorded or only
// marked, then writes the history once, holding only the windows that did
// not come back. Holds the lock throughout, so that a window hidden
// meanwhile by another run is not wiped from the history.
int restore_windows() {
    std::optional<survey> view = survey_display(intent::create, mark_asks);
    if (!view)
        return 1;
    survey &v = *view;
    const atoms &a = v.d.a;
    // The listed clients are asked with the maps; added first, since what
    // is met is kept by its place.
    std::size_t listed = add_listed(v);
    restoring r;
    for (std::size_t i = 0; i < v.recorded.size(); ++i)
        if (marked_here(v.recorded[i]))
            r.meet(v.recorded[i], v.file.ids[i]);
    for (std::size_t i : unrecorded(v, 0))
        if (i < listed)
            r.meet(v.others[i], v.others[i].id);
    send_asks(v.others, listed, a);
    // Told with the maps, which may carry the lock's release.
    announce_change();
    drop_markers(r.stale, a);
    r.stale.clear();
    // With no listed client left to ask, the maps may be the last write.
    bool maps_last = listed == v.others.size();
    r.map_from(0, v.d, maps_last ? release_display : with_last_write());
    collect_windows(v.others, listed);
    look_again_once_caught_up(v.d, {{&v.others, listed}});
    std::size_t more = r.to_map.size();
    for (std::size_t i : unrecorded(v, listed))
        r.meet(v.others[i], v.others[i].id);
    if (r.to_map.size() > more)
        r.map_from(more, v.d);
    if (!check_connection())
        return 1;

    history kept;
    for (std::size_t i = 0; i < r.to_map.size(); ++i)
        if (r.back[i].how == brought::not_back && contains(v.file.ids, r.to_map[i]->id))
            kept.push_back(r.to_map[i]->id);
    if (!replace_history(v.file, kept))
        return 1;
    std::vector<xcb_void_cookie_t> drops;
    for (std::size_t i = 0; i < r.to_map.size(); ++i)
        if (r.back[i].how != brought::not_back && !r.back[i].mark_dropped) {
            drops.push_back(drop_marker(r.to_map[i]->id, a));
            note_sent();
        }
    drop_markers(r.stale, a);
    release_display(); // unless it went with the maps
    int status = confirm(drops) ? 0 : 1;
    told t = tell_restored(r);
    if (!t.all_back)
        return 1;
    // A window destroyed meanwhile leaves nothing to bring back, so the
    // last line still holds; the run fails as hide and show do then.
    say(stdout, text::all_restored);
    return t.none_gone ? status : 1;
}

// ---- One window ---------------------------------------------------------------

// Asks for the window `id` stands for under the lock: its first round goes
// out with the lock's. Unset, reported, when there is none.
std::optional<window_info> lock_and_resolve(window_id id, unsigned what, display_start &d) {
    window_search asked = ask_for(id, what, d.any_manager);
    window_search attempt;
    if (!lock_display(d, 0, [&] {
            attempt.collect_sent(); // a first batch, after a wait
            attempt = asked;
            attempt.send_round(d.a);
        }))
        return std::nullopt;
    std::optional<window_info> found = resolve(std::move(attempt), d.a);
    if (check_connection() && !found)
        report_window(id, text::window_missing);
    if (found) {
        std::vector<window_info> one{std::move(*found)};
        look_again_once_caught_up(d, {{&one, 0}});
        found = std::move(one[0]);
    }
    return found;
}

// A window given by its id, found under the lock, and the history opened
// for its change.
struct one_window {
    window_info window;
    locked_history file;
};

// The steps that hide and show take for a window given by id: the root
// refused, the window found under the server's lock, then the history
// opened. The history comes last so that an id that names no window is
// told so without a wait for another run's lock on the file. Unset,
// reported, when any step fails.
std::optional<one_window> lock_window(window_id id, unsigned what, display_start &d) {
    if (refuse_root(id))
        return std::nullopt;
    std::optional<window_info> found = lock_and_resolve(id, what, d);
    if (!found)
        return std::nullopt;
    std::optional<locked_history> file = open_or_create();
    if (!file)
        return std::nullopt;
    return one_window{std::move(*found), std::move(*file)};
}

// Not viewable, asked now.
bool off_screen_now(xcb_window_t id, const atoms &a) {
    std::vector<window_info> now = windows_of({id});
    query_windows(now, a, ask_attributes);
    return !now[0].viewable;
}

// A hide the manager did not carry out in time. Mapped back if it was
// mapped, the window is as it was once it is so again; until then, or when
// it is off screen all the same, it keeps the mark and the record that this
// run gave it, whatever the manager does with the map later, so that
// nothing loses it.
int not_let_go(const window_info &window, locked_history &file, const history &before,
               const display_start &d) {
    bool as_it_was = false;
    if (window.mapped) {
        window_info now = window;
        now.mapped = now.viewable = false;
        as_it_was = bring_back({&now}, d)[0].how == brought::back;
    } else {
        // Put on screen by its manager meanwhile, it is hidden no more.
        as_it_was = !off_screen_now(window.id, d.a);
    }
    // On screen again, it keeps neither mark nor record, not even those an
    // earlier run that failed the same way left it.
    if (as_it_was) {
        history ids = marked_here(window) ? without(before, {window.id}) : before;
        if (!confirm({drop_marker(window.id, d.a)}) ||
            (file.ids != ids && !replace_history(file, ids)))
            return 1;
        announce_change();
    }
    report_window(window.id, text::window_held);
    return 1;
}

// Marked, then recorded: the mark is on its way to the server before the
// record is written, and a mark that failed is undone when the unmap is
// confirmed, before anything is reported. The mark's request, to confirm
// with the unmap; unset, reported, when the record could not be written.
std::optional<std::vector<xcb_void_cookie_t>> mark_and_record(const window_info &window,
                                                              locked_history &file,
                                                              std::optional<staged_history> change,
                                                              const atoms &a) {
    std::vector<xcb_void_cookie_t> with_unmap{set_marker(window, a)};
    xcb_flush(conn);
    if (change && !commit_history(file, std::move(*change))) {
        leave_unconfirmed(with_unmap);
        if (!marked_here(window))
            leave_unconfirmed({drop_marker(window.id, a)});
        return std::nullopt;
    }
    return with_unmap;
}

// A hide whose unmap did not take the window down; its exit status.
int not_taken(taken how, const window_info &window, locked_history &file, const history &before,
              const display_start &d) {
    switch (how) {
    case taken::down: return 0;
    case taken::gone: {
        // A window that is gone needs no record, the one it had included.
        history ids = without(before, {window.id});
        if (ids != file.ids && replace_history(file, ids))
            announce_change();
        report_window(window.id, text::window_gone);
        return 1;
    }
    case taken::failed:
        // Left as it was: mapped again if it was, without what this run gave it.
        if (check_connection()) {
            std::vector<xcb_void_cookie_t> undo;
            if (window.mapped)
                undo.push_back(xcb_map_window_checked(conn, window.id));
            if (!marked_here(window))
                undo.push_back(drop_marker(window.id, d.a));
            leave_unconfirmed(undo);
            if (file.ids != before && replace_history(file, before))
                announce_change();
        }
        return 1;
    case taken::held:
        return not_let_go(window, file, before, d);
    case taken::unanswered:
        // Unmapped, marked and recorded: hidden once the manager catches up.
        report_window(window.id, text::window_unanswered);
        return 1;
    }
    return 1;
}

// The history with `id` moved, or added, to its end, as the last hidden.
history as_last(history ids, window_id id) {
    std::erase(ids, id);
    ids.push_back(id);
    return ids;
}

int hide_window(window_id id, display_start d) {
    std::optional<one_window> found =
        lock_window(id, ask_marker | ask_net_state | ask_wm_state | ask_desktop, d);
    if (!found)
        return 1;
    const window_info &window = found->window;
    locked_history &file = found->file;
    // Another display's window of the same id may hold the record: here it
    // is a first hide. So it is for a window that someone else has put back
    // on screen, whose stale record moves to the end, as the last hidden.
    bool recorded = contains(file.ids, window.id);
    bool back_on_screen = recorded && shown_again(window);
    bool hidden_already = recorded && marked_here(window) && !back_on_screen;
    const history before = file.ids;
    std::optional<staged_history> change;
    if (!recorded || back_on_screen) {
        change = stage_history(file, as_last(file.ids, window.id));
        if (!change)
            return 1;
    }
    std::optional<std::vector<xcb_void_cookie_t>> with_unmap =
        mark_and_record(window, file, std::move(change), d.a);
    if (!with_unmap)
        return 1;
    // Told with the unmap: a run killed while its manager lets go has told.
    announce_change();
    taken how = take_down(window, d, std::move(*with_unmap), release_display);
    if (how != taken::down)
        return not_taken(how, window, file, before, d);
    release_display(); // once the manager let go, when it was waited for
    print_window_message(window.id,
                         hidden_already ? text::window_hidden_already : text::window_hidden);
    return 0;
}

// Shows `window`, found under the lock, and drops the records and marks of
// `stale`. A window that carries no mark here was not hidden here, and its
// record, if any, stays for its own display. The record goes only once the
// window is back, and the new file is written before the map, so that a
// failed write changes nothing.
int show_found(const window_info &window, locked_history &file, const display_start &d,
               const std::vector<xcb_window_t> &stale) {
    history ids = without(file.ids, stale);
    if (marked_here(window))
        std::erase(ids, window.id);
    std::optional<staged_history> change;
    if (ids != file.ids) {
        change = stage_history(file, ids);
        if (!change)
            return 1;
    }
    drop_markers(stale, d.a);
    // Told with the map, which may carry the lock's release.
    if (change || marked_here(window))
        announce_change();
    return_of r = bring_back({&window}, d, release_display)[0];
    if (r.how == brought::not_back) {
        if (check_connection())
            report_window(window.id, text::window_not_back);
        return 1;
    }
    if (change && !commit_history(file, std::move(*change)))
        return 1;
    if (r.how == brought::gone) {
        report_window(window.id, text::window_gone);
        return 1;
    }
    std::vector<xcb_void_cookie_t> drop;
    if (marked_here(window) && !r.mark_dropped)
        drop.push_back(drop_marker(window.id, d.a));
    release_display(); // unless it went with the map
    if (!drop.empty() && !confirm(drop))
        return 1;
    if (!marked_here(window)) {
        print_window_message(window.id, text::window_not_recorded);
        return 0;
    }
    print_window_message(window.id,
                         r.how == brought::kept_away ? text::window_kept_away : text::window_shown);
    return 0;
}

int show_window(window_id id, display_start d) {
    std::optional<one_window> found = lock_window(id, ask_marker | ask_wm_state | ask_desktop, d);
    if (!found)
        return 1;
    return show_found(found->window, found->file, d, {});
}

// The window hidden last (see last_hidden). Records of windows on screen
// again are stale; records of other displays' windows are left alone.
int show_last() {
    std::optional<survey> view = survey_display(intent::create, mark_asks);
    if (!view)
        return 1;
    survey &v = *view;
    std::vector<xcb_window_t> stale = shown_records(v);
    const window_info *last = last_hidden(v);
    if (!last) {
        history ids = without(v.file.ids, stale);
        if (ids != v.file.ids && !replace_history(v.file, ids))
            return 1;
        drop_markers(stale, v.d.a);
        if (!stale.empty())
            announce_change();
        release_display();
        if (check_connection())
            say(stdout, text::no_hidden_windows);
        return 1;
    }
    return show_found(*last, v.file, v.d, stale);
}

// The focused client: the _NET_ACTIVE_WINDOW of the manager of the screen
// that has the input focus, when it keeps one, else the input focus,
// standing for the window it is in. Found before the lock: it is what the
// user meant when they asked.
std::optional<window_id> active_window(const display_start &d,
                                       xcb_get_input_focus_cookie_t focus_cookie) {
    auto focus = collect(xcb_get_input_focus_reply, focus_cookie);
    xcb_window_t w = focus ? focus->focus : XCB_NONE;
    bool on_window = w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && !is_root(w);
    // The screen of the focus: its window's root, or the root it is on.
    xcb_window_t focus_root = is_root(w) ? w : root;
    if (d.any_manager) {
        xcb_query_tree_cookie_t tree{};
        if (on_window)
            tree = xcb_query_tree(conn, w);
        std::vector<xcb_get_property_cookie_t> actives;
        for (const screen_view &s : d.screens)
            actives.push_back(ask_property(s.root, d.a.net_active_window, 1));
        if (on_window)
            if (auto t = collect(xcb_query_tree_reply, tree))
                focus_root = t->root;
        std::optional<window_id> named;
        bool kept = false;
        for (std::size_t i = 0; i < d.screens.size(); ++i) {
            property active = collect(xcb_get_property_reply, actives[i]);
            // A manager that has gone may leave its last one behind.
            if (d.screens[i].root != focus_root || !d.screens[i].manager || !has_property(active))
                continue;
            kept = true;
            if (std::optional<std::uint32_t> first = first_item(active);
                first && *first != XCB_NONE)
                named = *first;
        }
        if (kept)
            return named;
    }
    if (!on_window)
        return std::nullopt;
    // Not asked for the mark: a window inside a client stands for it, even
    // one that carries a stale mark.
    std::optional<window_info> found = resolve(ask_for(w, 0, d.any_manager), d.a);
    // Under a manager, a frame that holds no client stands for no window.
    if (!found || (d.screen_of(root_of(*found)).manager && !found->client))
        return std::nullopt;
    return found->id;
}

// ---- The table ----------------------------------------------------------------

// The window id a command is given; unset, reported, when it is none.
std::optional<window_id> window_argument(const char *arg) {
    std::optional<window_id> id = parse_window_id(arg);
    if (!id)
        say(stderr, text::invalid_window_id, arg);
    return id;
}

// An id, or `active` for the focused window, which is what a key bound
// to hiding wants to name.
int hide_command(const char *arg) {
    if (std::strcmp(arg, "active") != 0) {
        std::optional<window_id> id = window_argument(arg);
        return id ? hide_window(*id, start_display()) : 1;
    }
    xcb_get_input_focus_cookie_t focus = xcb_get_input_focus(conn);
    display_start screen = start_display();
    std::optional<window_id> id = active_window(screen, focus);
    if (!id) {
        say(stderr, text::no_active_window);
        return 1;
    }
    return hide_window(*id, std::move(screen));
}

// An id, or `last` for the window hidden last, which is what a key bound
// to showing wants back.
int show_command(const char *arg) {
    if (std::strcmp(arg, "last") == 0)
        return show_last();
    std::optional<window_id> id = window_argument(arg);
    return id ? show_window(*id, start_display()) : 1;
}

int print_help() {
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
    return 0;
}

// A command takes no argument, or one.
struct command {
    std::string_view name;
    int (*run)();
    int (*run_with)(const char *argument);
};

constexpr command commands[] = {
    {"hide", nullptr, hide_command},
    {"show", nullptr, show_command},
    {"restore", restore_windows, nullptr},
    {"list", list_hidden_windows, nullptr},
    {"clear", clear_history, nullptr},
    {"help", print_help, nullptr},
};

} // namespace

int run_command(int argc, char **argv) {
    if (argc == 0)
        return list_visible_windows();
    for (const command &c : commands) {
        if (argv[0] != c.name)
            continue;
        if (argc == 1 && c.run != nullptr)
            return c.run();
        if (argc == 2 && c.run_with != nullptr)
            return c.run_with(argv[1]);
    }
    say(stdout, text::unknown_command);
    return 0;
}

} // namespace stowin
