// SPDX-License-Identifier: MIT
// The unmap and the map, carried through to the manager.
#include "hide_show.h"

#include "changes.h"
#include "manager_wait.h"

namespace stowin {

taken take_down(const window_info &w, const display_start &screen,
                std::vector<xcb_void_cookie_t> requests) {
    bool away = screen.manager && out_of_view(w, screen.current_desktop);
    bool wait = screen.manager && (w.viewable || w.wm_state == normal_state || away);
    if (wait)
        watch_window(w.id);
    withdraw(w.id, w.mapped, requests);
    if (away && w.mapped && !w.viewable) {
        // A manager that ignores the unmap of a client on a desktop out of
        // view lets go of it once it is on the desktop in view; the frame
        // it maps there for a moment is empty by then.
        requests.push_back(move_to_desktop(w.id, *screen.current_desktop, screen.a));
        requests.push_back(withdrawal_notice(w.id));
    }
    if (!confirm(requests))
        return taken::failed;
    if (wait) {
        std::vector<awaited> windows{{&w}};
        await_manager(windows, until::withdrawn, screen.a);
        if (!check_connection())
            return taken::failed;
        if (!windows[0].done)
            return taken::held;
    }
    return taken::down;
}

namespace {

// Minimized by its manager, which keeps it mapped: the map changes nothing,
// and only a request to bring it forward does.
bool kept_mapped(const window_info &w) {
    return w.mapped && w.client && w.wm_state == iconic_state;
}

} // namespace

std::vector<bool> bring_back(const std::vector<const window_info *> &windows,
                             const display_start &screen) {
    const atoms &a = screen.a;
    std::vector<xcb_void_cookie_t> requests;
    std::vector<std::size_t> map_at;
    for (const window_info *w : windows) {
        std::size_t sent = requests.size();
        bool watched = screen.manager && (!w->mapped || kept_mapped(*w));
        if (watched)
            watch_window(w->id);
        if (screen.manager && out_of_view(*w, screen.current_desktop)) {
            // Onto the desktop in view: a manager may hold a client of
            // another desktop unmapped and ignore its map. One that holds a
            // window this tool hid lets go of it first, and the map then
            // comes again; a desktop left on a withdrawn window would be
            // where the manager puts it.
            requests.push_back(move_to_desktop(w->id, *screen.current_desktop, a));
            if (marked_here(*w)) {
                if (w->client && w->wm_state == normal_state && !w->mapped)
                    requests.push_back(withdrawal_notice(w->id));
                requests.push_back(xcb_delete_property_checked(conn, w->id, a.net_wm_desktop));
            }
        }
        map_as_it_was(*w, a, requests);
        map_at.push_back(requests.size() - 1);
        if (screen.manager && kept_mapped(*w))
            requests.push_back(activate(w->id, a));
        // The watch is a request too, though no cookie of it is kept.
        note_sent(static_cast<unsigned>(requests.size() - sent) + (watched ? 1 : 0));
    }
    std::vector<bool> took;
    confirm(requests, &took);
    std::vector<bool> back(windows.size(), false);
    std::vector<awaited> waiting;
    std::vector<std::size_t> waiting_at;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        back[i] = !took.empty() && took[map_at[i]];
        if (back[i] && screen.manager && (!windows[i]->mapped || kept_mapped(*windows[i]))) {
            waiting.push_back({windows[i]});
            waiting.back().kept_mapped = kept_mapped(*windows[i]);
            waiting_at.push_back(i);
        }
    }
    await_manager(waiting, until::mapped, screen.a);
    for (std::size_t j = 0; j < waiting.size(); ++j)
        back[waiting_at[j]] = waiting[j].done && !waiting[j].gone;
    return back;
}

} // namespace stowin
