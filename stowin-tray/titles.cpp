// SPDX-License-Identifier: MIT
// The hidden windows' names, read by the tray itself: a title change costs
// one batch of reads, not a run of stowin.
#include "names.h"
#include "tray.h"

#include <algorithm>

namespace tray {

namespace {

// As stowin list shows a name: a control character is a '?'.
std::string shown(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto c = static_cast<unsigned char>(text[at]);
        // U+0080 to U+009F, in UTF-8 C2 80 to C2 9F.
        if (c == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
            out += '?';
            ++at;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// What a window is called: _NET_WM_NAME when it has one, else WM_NAME by
// its type.
std::string name_of(xcb_get_property_cookie_t net, xcb_get_property_cookie_t icccm) {
    reply<xcb_get_property_reply_t> n(xcb_get_property_reply(conn, net, nullptr));
    reply<xcb_get_property_reply_t> w(xcb_get_property_reply(conn, icccm, nullptr));
    auto text = [](const reply<xcb_get_property_reply_t> &r) {
        if (!r || r->format != 8)
            return std::string();
        std::string_view bytes(static_cast<const char *>(xcb_get_property_value(r.get())),
                               static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
        return name_text(bytes, r->type, atoms.utf8_string, atoms.compound_text);
    };
    std::string name = text(n);
    return shown(name.empty() ? text(w) : name);
}

} // namespace

void read_wanted_names() {
    std::vector<xcb_window_t> wanted = take_wanted(s.names_wanted);
    // Longer than a tooltip or a row could show is never read.
    constexpr std::uint32_t longest = 4096 / 4;
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    asked.reserve(wanted.size());
    for (xcb_window_t t : wanted)
        asked.emplace_back(
            xcb_get_property(conn, 0, t, atoms.net_wm_name, atoms.utf8_string, 0, longest),
            xcb_get_property(conn, 0, t, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, longest));
    bool changed = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::string name = name_of(asked[i].first, asked[i].second);
        slot *sl = slot_of_target(wanted[i]);
        if (sl == nullptr || sl->name == name)
            continue;
        sl->name = std::move(name);
        tooltip_changed(*sl);
        changed = true;
    }
    if (changed)
        menu_changed();
}

} // namespace tray
