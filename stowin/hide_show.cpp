// SPDX-License-Identifier: MIT
// The unmap and the map, carried through to the manager.
#include "hide_show.h"

#include "changes.h"
#include "manager_wait.h"

namespace stowin {

namespace {

// Waits by events until the manager has mapped `w`, asked by what was just
// sent; true when it did. A map dropped meanwhile is not asked again.
bool until_on_screen(const window_info &w, const atoms &a) {
    std::vector<awaited> windows{{&w}};
    windows[0].only_watch = true;
    await_manager(windows, until::mapped, a);
    return windows[0].done && !windows[0].gone;
}

// Unmaps `w` with `requests`, and waits for its manager to let go of it;
// with nothing to wait for, `last` goes with the unmap.
taken withdraw_and_wait(const window_info &w, bool mapped, bool away, bool wait,
                        const screen_view &s, const atoms &a,
                        std::vector<xcb_void_cookie_t> requests, const with_last_write &last) {
    withdraw(w, mapped, requests);
    if (away && mapped && w.mapped && !w.viewable) {
        // A manager that ignores the unmap of a client on a desktop out of
        // view lets go of it once it is on the desktop in view; the frame
        // it maps there for a moment is empty by then.
        requests.push_back(move_to_desktop(w, *s.current_desktop, a));
        requests.push_back(withdrawal_notice(w));
    }
    if (!wait && last)
        last();
    bool sent = confirm(requests);
    if (vanished(w.id))
        return taken::gone;
    if (!sent)
        return taken::failed;
    if (!wait)
        return taken::down;
    std::vector<awaited> windows{{&w}};
    await_manager(windows, until::withdrawn, a);
    if (!check_connection())
        return taken::failed;
    if (windows[0].gone)
        return taken::gone;
    return windows[0].done ? taken::down : taken::held;
}

} // namespace

taken take_down(const window_info &w, const display_start &d,
                std::vector<xcb_void_cookie_t> requests, const with_last_write &last) {
    const screen_view &s = d.screen_of(root_of(w));
    const atoms &a = d.a;
    // Held by its manager: some leave WM_STATE Withdrawn, or a desktop, on
    // a window they have let go of, and will do nothing more with it; one
    // sets Withdrawn on the clients of desktops out of view, still in its
    // frames.
    bool framed = w.parent != XCB_NONE && !is_root(w.parent);
    bool held = w.client && (w.wm_state != withdrawn_state || framed);
    bool away = s.manager && held && out_of_view(w, s.current_desktop, s.desktops);
    bool wait = s.manager && (w.viewable || held);
    if (wait)
        watch_window(w.id);
    bool mapped = w.mapped;
    // A manager that unmaps a client of a desktop out of view itself
    // ignores its unmap there, and lets go of it only once it is on the
    // desktop in view: it is asked there first, and unmapped once mapped.
    bool unmapped_by_manager =
        !w.mapped && (w.wm_state == normal_state || w.wm_state == iconic_state);
    if (away && unmapped_by_manager) {
        requests.push_back(move_to_desktop(w, *s.current_desktop, a));
        if (!confirm(requests))
            return vanished(w.id) ? taken::gone : taken::failed;
        requests.clear();
        mapped = until_on_screen(w, a);
    }
    taken result = withdraw_and_wait(w, mapped, away, wait, s, a, std::move(requests), last);
    // Whatever it is asked now, a manager that answers nothing does after
    // letting go, much later: a map would put the window on screen with a
    // mark that no run looks at. Left unmapped, it is hidden once that
    // manager gets to the unmap.
    if (result == taken::held && !manager_caught_up({s}))
        return taken::unanswered;
    // Some managers let go of a minimized client only once it is on screen
    // again: it is asked out of that state, and unmapped once mapped. It
    // is on screen for that moment.
    bool minimized = !mapped || w.wm_state == iconic_state;
    if (result == taken::held && held && !w.viewable && minimized) {
        std::vector<xcb_void_cookie_t> out;
        unminimize(w, a, out);
        if (away)
            out.push_back(move_to_desktop(w, *s.current_desktop, a));
        if (!confirm(out))
            return vanished(w.id) ? taken::gone : taken::failed;
        if (until_on_screen(w, a))
            result = withdraw_and_wait(w, true, false, true, s, a, {}, {});
    }
    return result;
}

namespace {

// Minimized by its manager, which keeps it mapped: the map changes nothing,
// and only a request to bring it forward does.
bool kept_mapped(const window_info &w) {
    return w.mapped && w.client && w.wm_state == iconic_state;
}

// Sends what brings `w` back; true when its manager's answer is waited for.
bool send_return(const window_info &w, const screen_view &s, const atoms &a,
                 std::vector<xcb_void_cookie_t> &requests, std::size_t &map_at, bool &dropped) {
    std::size_t sent = requests.size();
    bool watched = s.manager && (!w.mapped || kept_mapped(w));
    if (watched)
        watch_window(w.id);
    if (s.manager && out_of_view(w, s.current_desktop, s.desktops)) {
        // Onto the desktop in view: a manager may hold a client of
        // another desktop unmapped and ignore its map. One that holds a
        // window this tool hid lets go of it first, and the map then
        // comes again; a desktop left on a withdrawn window would be
        // where the manager puts it.
        // A manager that keeps a window's workspaces by name would add the
        // one in view to them: it is put there alone.
        bool managed = w.client && w.wm_state != withdrawn_state;
        if (managed && a.wm_occupation != XCB_NONE && *s.current_desktop < s.workspaces.size())
            requests.push_back(occupy_only(w, s.workspaces[*s.current_desktop], a));
        requests.push_back(move_to_desktop(w, *s.current_desktop, a));
        if (marked_here(w)) {
            // A manager that maps an unframed client itself once it is in
            // view takes it in again so; one that holds a frame lets go of
            // the client first, and the map then comes again.
            bool framed = w.parent != XCB_NONE && !is_root(w.parent);
            if (w.client && w.wm_state == normal_state && !w.mapped && framed)
                requests.push_back(withdrawal_notice(w));
            requests.push_back(xcb_delete_property_checked(conn, w.id, a.net_wm_desktop));
        }
    }
    map_as_it_was(w, a, requests);
    map_at = requests.size() - 1;
    if (s.manager && kept_mapped(w))
        requests.push_back(activate(w, a));
    // Minimized elsewhere: some managers ignore its map.
    else if (s.manager && w.client && w.wm_state == iconic_state)
        requests.push_back(ask_not_hidden(w, a));
    // With no manager the map is done once the server has it, and the mark
    // may go with it.
    dropped = !s.manager && marked_here(w);
    if (dropped)
        requests.push_back(drop_marker(w.id, a));
    // The watch is a request too, though no cookie of it is kept.
    note_sent(static_cast<unsigned>(requests.size() - sent) + (watched ? 1 : 0));
    return watched;
}

// One the manager took in again but keeps on a desktop out of view, as a
// manager that ignores desktop requests does, is back in its care: trying
// again would not help. Asked now of the windows of `late`, which did not
// come back in time.
void find_kept_away(const std::vector<const window_info *> &windows,
                    const std::vector<std::size_t> &late, const display_start &d,
                    std::vector<return_of> &result) {
    std::vector<window_info> now;
    for (std::size_t i : late) {
        now.push_back(*windows[i]);
        now.back().asks = ask_wm_state | ask_desktop | ask_attributes;
    }
    send_asks(now, 0, d.a);
    collect_windows(now);
    for (std::size_t k = 0; k < late.size(); ++k) {
        const screen_view &s = d.screen_of(root_of(now[k]));
        if (!now[k].exists)
            result[late[k]].how = brought::gone;
        else if (now[k].client && now[k].wm_state == normal_state &&
                 out_of_view(now[k], s.current_desktop, s.desktops))
            result[late[k]].how = brought::kept_away;
    }
}

} // namespace

std::vector<return_of> bring_back(const std::vector<const window_info *> &windows,
                                  const display_start &d, const with_last_write &last) {
    const atoms &a = d.a;
    std::vector<xcb_void_cookie_t> requests;
    std::vector<std::size_t> map_at(windows.size());
    std::vector<bool> watched(windows.size());
    std::vector<return_of> result(windows.size());
    bool waits = false;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const screen_view &s = d.screen_of(root_of(*windows[i]));
        watched[i] = send_return(*windows[i], s, a, requests, map_at[i], result[i].mark_dropped);
        waits = waits || watched[i];
    }
    if (last && !waits)
        last();
    std::vector<bool> took;
    confirm(requests, &took);
    std::vector<awaited> waiting;
    std::vector<std::size_t> waiting_at;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        bool mapped = !took.empty() && took[map_at[i]];
        result[i].how = mapped ? brought::back : brought::not_back;
        if (vanished(windows[i]->id))
            result[i].how = brought::gone;
        if (mapped && watched[i]) {
            waiting.push_back({windows[i]});
            waiting.back().kept_mapped = kept_mapped(*windows[i]);
            waiting_at.push_back(i);
        }
    }
    await_manager(waiting, until::mapped, a);
    std::vector<std::size_t> late;
    for (std::size_t j = 0; j < waiting.size(); ++j) {
        return_of &r = result[waiting_at[j]];
        r.how = waiting[j].gone   ? brought::gone
                : waiting[j].done ? brought::back
                                  : brought::not_back;
        if (r.how == brought::not_back)
            late.push_back(waiting_at[j]);
    }
    if (!late.empty())
        find_kept_away(windows, late, d, result);
    return result;
}

} // namespace stowin
