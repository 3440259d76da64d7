// SPDX-License-Identifier: MIT
// The commands, and the table that names them.
//
// Every command that changes something takes the same steps:
//   ask      the first batch: the atoms, and whether a manager runs;
//   lock     the display, then the history file, and the windows read under
//            the display's lock (a window named by id is asked under its
//            grab); a run waiting for another display's file lock holds
//            only its own display;
//   act      the history change staged (written beside the old file), then
//            the change to the windows;
//   confirm  by the server, and under a manager by the manager;
//   commit   the staged history in the old one's place, or given up.
// A kill or an overlapping run at any step must leave every window
// recoverable, so the history never names fewer windows than are hidden
// here: a window is marked, then recorded, then unmapped; it is mapped,
// then its record goes, then its mark.
#include "commands.h"

#include "changes.h"
#include "conversation.h"
#include "core.h"
#include "hide_show.h"
#include "listing.h"
#include "lock.h"
#include "output.h"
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

bool contains(const history &ids, window_id id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

history without(history ids, const std::vector<xcb_window_t> &windows) {
    std::erase_if(ids, [&](window_id id) {
        return std::find(windows.begin(), windows.end(), id) != windows.end();
    });
    return ids;
}

// The history this user keeps, wherever it lives: found and opened at once.
locked_history find_history(intent why) {
    return open_history(hidden_file, std::getenv("XDG_RUNTIME_DIR"), why);
}

// Opens the history for a change, under the display's lock, making it when
// it is missing, so that a run that makes the file anew waits for this one.
// Waiting for another process's lock on the file is no silence of the server.
locked_history open_for_change() {
    pause_watch();
    locked_history file = find_history(intent::create);
    resume_watch();
    return file;
}

// Unmapping a root does nothing, and mapping one shows nothing.
bool refuse_root(window_id id) {
    if (!is_root(id))
        return false;
    report_window(id, " is the root window\n");
    return true;
}

// ---- The history's windows ----------------------------------------------------

// What a history command finds: the history, and on this display the
// windows it records and every window that carries the mark.
struct survey {
    locked_history file;
    display_start screen;
    std::vector<window_info> recorded;   // one a record, in the history's order
    std::vector<window_info> marked;     // bottom to top
    std::vector<window_info> unrecorded; // the marked that the history does not hold
};

// The recorded windows are asked `what` in one batch with the first level
// of the search for marked ones. A change locks first; a read takes a
// snapshot.
std::optional<survey> survey_display(intent why, unsigned what) {
    survey view;
    if (why == intent::read) {
        view.file = find_history(why);
        view.screen = start_display(true);
    } else {
        view.screen = start_display(false);
        if (!lock_display(view.screen, true))
            return std::nullopt;
        view.file = open_for_change();
    }
    if (!usable(view.file))
        return std::nullopt;
    view.recorded = windows_of(view.file.ids);
    ask_windows(view.recorded, view.screen.a, what);
    // XCB finds a reply by walking past those not yet collected: a long
    // batch is taken whole before the next one goes out.
    if (view.recorded.size() >= windows_in_flight)
        collect_windows(view.recorded);
    window_search marks = ask_for_marked(view.screen.tops, view.screen.manager);
    send_round(marks, view.screen.a);
    collect_windows(view.recorded);
    view.marked = marked_windows(std::move(marks), view.screen.a);
    for (const window_info &w : view.marked)
        if (!contains(view.file.ids, w.id))
            view.unrecorded.push_back(w);
    if (!check_connection())
        return std::nullopt;
    return view;
}

int list_hidden_windows() {
    std::optional<survey> view = survey_display(intent::read, ask_names | ask_marker);
    if (!view)
        return 1;
    std::vector<window_info> extra;
    for (const window_info &w : view->unrecorded)
        if (still_hidden(w))
            extra.push_back(w);
    if (!extra.empty())
        query_windows(extra, view->screen.a, ask_names);
    if (view->file.ids.empty() && extra.empty()) {
        std::fputs("[stowin] No hidden windows\n", stdout);
        return 0;
    }
    for (std::size_t i = 0; i < view->recorded.size(); ++i)
        print_window_line(view->file.ids[i],
                          marked_here(view->recorded[i]) ? view->recorded[i].name : std::string());
    for (const window_info &w : extra)
        print_window_line(w.id, w.name);
    return 0;
}

// Empties the history, then takes the mark off every window of this
// display, so that they stay hidden and are no longer listed.
int clear_history() {
    std::optional<survey> view = survey_display(intent::create, ask_marker);
    if (!view || !replace_history(view->file, {}))
        return 1;
    std::vector<xcb_window_t> marked;
    for (const auto *windows : {&view->recorded, &view->marked})
        for (const window_info &w : *windows)
            if (marked_here(w))
                marked.push_back(w.id);
    drop_markers(marked, view->screen.a);
    if (!check_connection())
        return 1;
    std::fputs("[stowin] Cleared hidden windows history\n", stdout);
    return 0;
}

// Maps every window that this tool hid on this display, recorded or only
// marked, then writes the history once, holding only the windows that did
// not come back. Holds the lock throughout, so that a window hidden
// meanwhile by another run is not wiped from the history.
int restore_windows() {
    std::optional<survey> view =
        survey_display(intent::create, ask_attributes | ask_marker | ask_wm_state | ask_desktop);
    if (!view)
        return 1;
    locked_history &file = view->file;
    const atoms &a = view->screen.a;

    // A hand-edited file may hold an id twice; the second is no longer there.
    // A marked window on screen was shown by someone else: its mark and
    // record go, and it is not shown again.
    std::unordered_set<window_id> seen;
    std::vector<const window_info *> to_map;
    std::vector<xcb_window_t> stale;
    // What each window prints, in order: its place in to_map, or `repeated`
    // for an id's second mention.
    constexpr std::size_t repeated = SIZE_MAX;
    std::vector<std::pair<std::size_t, window_id>> mentions;
    for (std::size_t i = 0; i < view->recorded.size(); ++i) {
        const window_info &w = view->recorded[i];
        if (!marked_here(w))
            continue;
        if (shown_again(w)) {
            stale.push_back(w.id);
            continue;
        }
        bool first = seen.insert(file.ids[i]).second;
        mentions.emplace_back(first ? to_map.size() : repeated, file.ids[i]);
        if (first)
            to_map.push_back(&w);
    }
    for (const window_info &w : view->unrecorded) {
        if (shown_again(w)) {
            stale.push_back(w.id);
            continue;
        }
        mentions.emplace_back(to_map.size(), w.id);
        to_map.push_back(&w);
    }
    std::vector<bool> back = bring_back(to_map, view->screen);
    if (!check_connection())
        return 1;

    history kept;
    for (std::size_t i = 0; i < to_map.size(); ++i)
        if (!back[i] && contains(file.ids, to_map[i]->id))
            kept.push_back(to_map[i]->id);
    if (!replace_history(file, kept))
        return 1;
    std::vector<xcb_void_cookie_t> drops;
    drops.reserve(to_map.size());
    for (std::size_t i = 0; i < to_map.size(); ++i)
        if (back[i]) {
            drops.push_back(drop_marker(to_map[i]->id, a));
            note_sent();
        }
    int status = confirm(drops) ? 0 : 1;
    drop_markers(stale, a);
    bool all_back = true;
    for (auto [at, id] : mentions) {
        if (at == repeated) {
            print_window_message(id, " was not in hidden history\n");
        } else if (back[at]) {
            print_window_message(id, " removed from history and shown\n");
        } else {
            report_window(id, " did not come back; try again\n");
            all_back = false;
        }
    }
    if (!all_back)
        return 1;
    std::fputs("[stowin] Restored all hidden windows and cleared history\n", stdout);
    return status;
}

// ---- One window ---------------------------------------------------------------

int hide_window(window_id id, display_start screen) {
    if (refuse_root(id))
        return 1;
    window_search asked =
        ask_for(id, ask_marker | ask_net_state | ask_wm_state | ask_desktop, screen.manager);
    if (!lock_display(screen, false, &asked))
        return 1;
    std::optional<window_info> found = resolve(std::move(asked), screen.a);
    if (!check_connection())
        return 1;
    if (!found) {
        report_window(id, " does not exist\n");
        return 1;
    }
    const window_info &window = *found;

    locked_history file = open_for_change();
    if (!usable(file))
        return 1;
    // Another display's window of the same id may hold the record: here it
    // is a first hide. So it is for a window that someone else has put back
    // on screen, whose stale record moves to the end, as the last hidden.
    bool recorded = contains(file.ids, window.id);
    bool back_on_screen = recorded && shown_again(window);
    bool hidden_already = recorded && marked_here(window) && !back_on_screen;
    const history before = file.ids;
    std::vector<xcb_void_cookie_t> with_unmap;
    if (recorded && !back_on_screen) {
        with_unmap.push_back(set_marker(window, screen.a));
    } else {
        history ids = file.ids;
        std::erase(ids, window.id);
        ids.push_back(window.id);
        std::optional<staged_history> change = stage_history(file, ids);
        if (!change || !confirm({set_marker(window, screen.a)}) || !commit_history(file, std::move(*change)))
            return 1;
    }
    switch (take_down(window, screen, with_unmap)) {
    case taken::down:
        break;
    case taken::failed:
        return 1;
    case taken::held: {
        // Left as it was: mapped again if it was, and without the mark and
        // the record that this run gave it.
        std::vector<xcb_void_cookie_t> undo;
        if (window.mapped)
            undo.push_back(xcb_map_window_checked(conn, window.id));
        if (!marked_here(window))
            undo.push_back(drop_marker(window.id, screen.a));
        if (!confirm(undo) || (file.ids != before && !replace_history(file, before)))
            return 1;
        report_window(window.id, " was not hidden: the window manager did not let go of it\n");
        return 1;
    }
    }
    print_window_message(window.id, hidden_already ? " is already hidden\n"
                                              : " added to history and hidden\n");
    return 0;
}

// What `show last` finds: the window it stands for, the last recorded one
// that is still hidden here, else the topmost marked window here that is;
// and the marked windows on screen again, whose marks and records are
// stale. Records of other displays' windows are left alone.
struct last_choice {
    std::optional<window_info> window;
    std::vector<xcb_window_t> stale;
};

// Adds the stale among `windows`, and chooses the last that is still hidden.
void choose_last(std::vector<window_info> windows, last_choice &found) {
    for (const window_info &w : windows)
        if (shown_again(w))
            found.stale.push_back(w.id);
    for (auto w = windows.rbegin(); w != windows.rend() && !found.window; ++w)
        if (still_hidden(*w))
            found.window = std::move(*w);
}

last_choice find_last_hidden(const history &ids, const display_start &screen) {
    last_choice found;
    std::vector<window_info> recorded = windows_of(ids);
    query_windows(recorded, screen.a, ask_attributes | ask_marker | ask_wm_state | ask_desktop);
    choose_last(std::move(recorded), found);
    if (!found.window)
        choose_last(marked_windows(ask_for_marked(screen.tops, screen.manager), screen.a), found);
    return found;
}

// Shows the window `id` stands for, or with none the last hidden. A window
// that carries no mark here was not hidden here, and its record, if any,
// stays for its own display.
int show_window(std::optional<window_id> id, display_start screen) {
    if (id && refuse_root(*id))
        return 1;
    std::optional<window_search> asked;
    if (id)
        asked = ask_for(*id, ask_marker | ask_wm_state | ask_desktop, screen.manager);
    if (!lock_display(screen, !id, asked ? &*asked : nullptr))
        return 1;
    locked_history file = open_for_change();
    if (!usable(file))
        return 1;
    std::optional<window_info> found;
    std::vector<xcb_window_t> stale;
    if (asked) {
        found = resolve(std::move(*asked), screen.a);
    } else {
        last_choice last = find_last_hidden(file.ids, screen);
        found = std::move(last.window);
        stale = std::move(last.stale);
        if (!found) {
            if (!stale.empty()) {
                history ids = without(file.ids, stale);
                if (ids != file.ids && !replace_history(file, ids))
                    return 1;
                drop_markers(stale, screen.a);
            }
            if (check_connection())
                std::fputs("[stowin] No hidden windows\n", stdout);
            return 1;
        }
    }
    if (!check_connection())
        return 1;
    if (!found) {
        report_window(*id, " does not exist\n");
        return 1;
    }
    const window_info &window = *found;
    // The record goes only once the window is back, and the new file is
    // written before the map, so that a failed write changes nothing.
    history ids = without(file.ids, stale);
    if (marked_here(window))
        std::erase(ids, window.id);
    std::optional<staged_history> change;
    if (ids != file.ids && !(change = stage_history(file, ids)))
        return 1;
    if (!bring_back({&window}, screen)[0]) {
        if (check_connection())
            report_window(window.id, " did not come back; try again\n");
        return 1;
    }
    if (change && !commit_history(file, std::move(*change)))
        return 1;
    drop_markers(stale, screen.a);
    if (!marked_here(window)) {
        print_window_message(window.id, " was not in hidden history\n");
        return 0;
    }
    if (!confirm({drop_marker(window.id, screen.a)}))
        return 1;
    print_window_message(window.id, " removed from history and shown\n");
    return 0;
}

// The focused client: the manager's _NET_ACTIVE_WINDOW when it keeps one,
// else the input focus, standing for the window it is in. Found before the
// lock: it is what the user meant when they asked.
std::optional<window_id> active_window(const display_start &screen,
                                       xcb_get_input_focus_cookie_t focus_cookie) {
    auto focus = collect(xcb_get_input_focus_reply, focus_cookie);
    // A manager that has gone may leave its last _NET_ACTIVE_WINDOW behind.
    if (screen.manager) {
        property active =
            collect(xcb_get_property_reply, ask_property(root, screen.a.net_active_window, 1));
        if (has_property(active)) {
            auto items = property_items(active);
            if (items.empty() || items[0] == XCB_NONE)
                return std::nullopt;
            return items[0];
        }
    }
    xcb_window_t w = focus ? focus->focus : XCB_NONE;
    if (w == XCB_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == root)
        return std::nullopt;
    // Not asked for the mark: a window inside a client stands for it, even
    // one that carries a stale mark.
    std::optional<window_info> found = resolve(ask_for(w, 0, screen.manager), screen.a);
    // Under a manager, a frame that holds no client stands for no window.
    if (!found || (screen.manager && !found->client))
        return std::nullopt;
    return found->id;
}

// ---- The table ----------------------------------------------------------------

// The window id a command is given; unset, reported, when it is none.
std::optional<window_id> window_argument(const char *arg) {
    std::optional<window_id> id = parse_window_id(arg);
    if (!id)
        std::fprintf(stderr, "[stowin] Invalid window id: %s\n", arg);
    return id;
}

// `hide active` names the window a key binding wants.
int hide_command(const char *arg) {
    if (std::strcmp(arg, "active") != 0) {
        std::optional<window_id> id = window_argument(arg);
        return id ? hide_window(*id, start_display(false)) : 1;
    }
    xcb_get_input_focus_cookie_t focus = xcb_get_input_focus(conn);
    display_start screen = start_display(false);
    std::optional<window_id> id = active_window(screen, focus);
    if (!id) {
        std::fputs("[stowin] No active window\n", stderr);
        return 1;
    }
    return hide_window(*id, std::move(screen));
}

// So does `show last`.
int show_command(const char *arg) {
    if (std::strcmp(arg, "last") == 0)
        return show_window(std::nullopt, start_display(false));
    std::optional<window_id> id = window_argument(arg);
    return id ? show_window(*id, start_display(false)) : 1;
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
    std::fputs("[stowin] Unknown command. Use 'stowin help' for usage.\n", stdout);
    return 0;
}

} // namespace stowin
