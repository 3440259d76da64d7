// SPDX-License-Identifier: MIT
// The history command's view: the history, its records' windows, and the
// others that may carry the mark.
#include "survey.h"

#include "lock.h"
#include "manager_wait.h"

namespace stowin {

namespace {

void add_others(survey &v, xcb_window_t screen_root, const std::vector<xcb_window_t> &ids,
                bool on_root) {
    for (xcb_window_t id : ids)
        if (id != XCB_NONE && id <= max_window_id && v.asked.insert(id).second) {
            window_info &w = v.others.emplace_back();
            w.id = id;
            w.root = screen_root;
            w.parent = on_root ? screen_root : XCB_NONE;
            w.asks = v.other_asks;
        }
}

// Sends the asks of the recorded windows and the roots' children.
void ask_survey(survey &v, unsigned record_asks) {
    v.asked.clear();
    v.others.clear();
    v.recorded = windows_of(v.file.ids);
    ask_windows(v.recorded, v.d.a, record_asks | ask_tree);
    for (const window_info &w : v.recorded)
        v.asked.insert(w.id);
    for (const screen_view &s : v.d.screens)
        add_others(v, s.root, s.tops, true);
    send_asks(v.others, 0, v.d.a);
}

bool on_screen_under_manager(const window_info &w, const display_start &d) {
    return (w.asks & ask_attributes) != 0 && w.answered && marked_here(w) && w.viewable &&
           d.screen_of(root_of(w)).manager;
}

} // namespace

void look_again_once_caught_up(const display_start &d, std::initializer_list<window_range> ranges) {
    std::vector<std::pair<window_info *, std::size_t>> seen; // and its place in `again`
    std::vector<window_info> again;
    for (auto [windows, from] : ranges)
        for (std::size_t i = from; i < windows->size(); ++i)
            if (on_screen_under_manager((*windows)[i], d)) {
                seen.emplace_back(&(*windows)[i], again.size());
                again.push_back((*windows)[i]);
            }
    if (seen.empty())
        return;
    manager_caught_up(d.screens);
    send_asks(again, 0, d.a);
    collect_windows(again);
    for (auto [w, at] : seen)
        *w = std::move(again[at]);
}

// The roots' children are those of the first batch, read again after a
// wait in the lock's queue: a window that a run then finishing hid is in
// its record.
std::optional<survey> survey_display(intent why, unsigned record_asks, unsigned other_asks) {
    survey v;
    v.other_asks = other_asks;
    v.d = start_display(ask_tops);
    v.file = find_history(intent::read);
    if (!usable(v.file))
        return std::nullopt;
    // Sent once more after a wait in the lock's queue: what the first
    // batch asked is collected first, so that no reply is left behind.
    bool sent = false;
    auto send = [&] {
        if (sent) {
            collect_windows(v.recorded);
            collect_windows(v.others);
        }
        ask_survey(v, record_asks);
        sent = true;
    };
    if (why == intent::read) {
        read_display(v.d, ask_client_lists, send);
    } else {
        if (!lock_display(v.d, ask_client_lists | ask_tops, send))
            return std::nullopt;
        std::optional<locked_history> file = open_or_create();
        if (!file)
            return std::nullopt;
        bool changed = file->ids != v.file.ids;
        v.file = std::move(*file);
        if (changed)
            send();
    }
    collect_windows(v.recorded);
    collect_windows(v.others);
    look_again_once_caught_up(v.d, {{&v.recorded, 0}, {&v.others, 0}});
    if (!check_connection())
        return std::nullopt;
    return v;
}

std::size_t add_listed(survey &v) {
    std::size_t from = v.others.size();
    for (const screen_view &s : v.d.screens)
        add_others(v, s.root, s.clients, false);
    return from;
}

std::size_t ask_listed(survey &v) {
    std::size_t from = add_listed(v);
    send_asks(v.others, from, v.d.a);
    return from;
}

std::vector<std::size_t> unrecorded(const survey &v, std::size_t from) {
    std::vector<std::size_t> found;
    for (std::size_t i = from; i < v.others.size(); ++i)
        if (marked_here(v.others[i]) && !contains(v.file.ids, v.others[i].id))
            found.push_back(i);
    return found;
}

std::vector<xcb_window_t> shown_records(const survey &v) {
    std::vector<xcb_window_t> stale;
    for (const window_info &w : v.recorded)
        if (shown_again(w))
            stale.push_back(w.id);
    return stale;
}

const window_info *last_hidden(survey &v) {
    for (auto w = v.recorded.rbegin(); w != v.recorded.rend(); ++w)
        if (still_hidden(*w))
            return &*w;
    auto topmost = [&](std::size_t from) -> const window_info * {
        std::vector<std::size_t> marked = unrecorded(v, from);
        for (auto i = marked.rbegin(); i != marked.rend(); ++i)
            if (still_hidden(v.others[*i]))
                return &v.others[*i];
        return nullptr;
    };
    if (const window_info *last = topmost(0))
        return last;
    std::size_t listed = ask_listed(v);
    collect_windows(v.others, listed);
    look_again_once_caught_up(v.d, {{&v.others, listed}});
    return topmost(listed);
}

} // namespace stowin
