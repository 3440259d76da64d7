// SPDX-License-Identifier: MIT
#include "x_client.h"

#include <xcb/xcbext.h>

#include <cstring>

#include <sys/uio.h>

#include "eventually.h"

namespace harness {
namespace {

// The reply, with any error freed here rather than queued as an event: a
// window may vanish under a walk, and that is no fault.
template <class Reply, class Cookie>
reply<Reply> answer(xcb_connection_t *c,
                    Reply *(*get)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                    Cookie cookie) {
    // Starts null because a successful call reports no error; free then does nothing. A null reply
    // means the request failed, and callers test for that instead of the error.
    xcb_generic_error_t *error = nullptr;
    reply<Reply> r = owned(get(c, cookie, &error));
    std::free(error);
    return r;
}

} // namespace

xclient::xclient(const std::string &display) {
    int screen = 0;
    c = xcb_connect(display.c_str(), &screen);
    if (!ok())
        return;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it))
        roots.push_back(it.data->root);
    // The screen that the display names, as the X libraries take it.
    root = roots.at(screen >= 0 && static_cast<std::size_t>(screen) < roots.size()
                        ? static_cast<std::size_t>(screen)
                        : 0);
}

xclient::~xclient() {
    // What is still queued reaches the server before the connection closes.
    xcb_flush(c);
    xcb_disconnect(c);
}

// The server handles one connection's requests in order, so the arrival of this reply proves the
// earlier ones are done. The focus itself is not looked at.
void xclient::sync() { answer(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)); }

// Interns the name on the server at first use, creating it if need be, and answers from the map
// afterwards.
xcb_atom_t xclient::atom(const std::string &name) {
    if (auto known = atoms.find(name); known != atoms.end())
        return known->second;
    auto r = answer(c, xcb_intern_atom_reply,
                    xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    // A failed lookup is not stored, so the next call asks again.
    if (a != XCB_NONE)
        atoms[name] = a;
    return a;
}

// The id is held in pending until create() uses it, so repeated calls agree and a test can know a
// window's id before the window exists.
xcb_window_t xclient::next_id() {
    if (pending == 0)
        pending = xcb_generate_id(c);
    return pending;
}

xcb_window_t xclient::create(const window_options &options) {
    xcb_window_t w = next_id();
    // The id is now spent; left in place, it would be given to the next window as well.
    pending = 0;
    const std::uint32_t override_redirect = 1;
    xcb_create_window(
        c, XCB_COPY_FROM_PARENT, w, options.parent != XCB_NONE ? options.parent : root, options.x,
        options.y, options.width, options.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, options.override_redirect ? XCB_CW_OVERRIDE_REDIRECT : 0,
        options.override_redirect ? &override_redirect : nullptr);
    if (options.net_name)
        set_text(w, "_NET_WM_NAME", "UTF8_STRING", *options.net_name);
    if (options.wm_name)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(options.wm_name->size()),
                            options.wm_name->data());
    if (options.placed) {
        // WM_SIZE_HINTS: its flags, then seventeen fields left unset.
        std::uint32_t hints[18] = {1 /* USPosition */};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }
    // Mapping comes after the properties, so that a manager told of the new window finds its names
    // and hints already set.
    if (options.mapped)
        map(w);
    sync();
    return w;
}

xcb_window_t xclient::window(const std::string &name, bool mapped) {
    return create({.wm_name = name, .mapped = mapped});
}

// create() has already cleared pending, so next_id() does not hand this id straight out again.
xcb_window_t xclient::dead_window() {
    xcb_window_t w = create({.mapped = false, .width = 5, .height = 5});
    destroy(w);
    sync();
    return w;
}

void xclient::resize(xcb_window_t w, std::uint32_t width, std::uint32_t height) {
    // The values must follow the order of the mask bits, width before height.
    const std::uint32_t size[] = {width, height};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
}

// The server refuses focus to a window that is not viewable, so it must be mapped first, along
// with its ancestors.
void xclient::focus(xcb_window_t w) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
}

bool xclient::redirect() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    // Only one client at a time may select this mask on a window, and a second gets an error. The
    // checked request waits for that verdict; no error means the redirect was granted.
    auto refused = owned(xcb_request_check(
        c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask)));
    return refused == nullptr;
}

bool xclient::redirected() {
    auto r = answer(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, root));
    // all_event_masks joins the selections of every client, so this connection's own redirect
    // counts too.
    return r && (r->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

// A missing property comes back as a reply of type None and a vanished window as no reply; both
// give a property with present false.
property xclient::get(xcb_window_t w, xcb_atom_t name) {
    auto r = answer(c, xcb_get_property_reply,
                    xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX));
    property p;
    if (!r || r->type == XCB_NONE)
        return p;
    p.present = true;
    p.type = r->type;
    p.format = r->format;
    // The length helper already counts bytes, whatever the format.
    p.bytes.assign(static_cast<const char *>(xcb_get_property_value(r.get())),
                   static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
    return p;
}

// Writes back what get() returned, deletion included. A present property needs format 8, 16 or 32,
// as the format divides the size.
void xclient::put(xcb_window_t w, xcb_atom_t name, const property &p) {
    if (!p.present) {
        xcb_delete_property(c, w, name);
        return;
    }
    // The server wants a count of items, not bytes: 12 bytes in format 32 make 12 / (32 / 8) = 3
    // items.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, name, p.type, p.format,
                        static_cast<std::uint32_t>(p.bytes.size() / (p.format / 8)),
                        p.bytes.data());
}

void xclient::set_text(xcb_window_t w, const std::string &name, const std::string &type,
                       const std::string &value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(name), atom(type), 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
}

void xclient::set_atoms(xcb_window_t w, const std::string &name,
                        const std::vector<std::string> &names) {
    std::vector<xcb_atom_t> items;
    for (const auto &n : names)
        items.push_back(atom(n));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(name), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(items.size()), items.data());
}

void xclient::set_windows(xcb_window_t w, const std::string &name,
                          const std::vector<xcb_window_t> &ids) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(name), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(ids.size()), ids.data());
}

void xclient::set_wm_state(xcb_window_t w, long state) {
    // WM_STATE holds the state and then an icon window, here none. The property's type is the atom
    // of the same name.
    const std::uint32_t items[] = {static_cast<std::uint32_t>(state), XCB_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("WM_STATE"), atom("WM_STATE"), 32, 2,
                        items);
}

std::optional<std::vector<long>> xclient::values(xcb_window_t w, const std::string &name) {
    property p = get(w, atom(name));
    if (!p.present)
        return std::nullopt;
    std::vector<long> items;
    // A property of another format gives an empty list, not nullopt, because it does exist.
    if (p.format == 32) {
        for (std::size_t at = 0; at + 4 <= p.bytes.size(); at += 4) {
            std::uint32_t item;
            // Items are 4 bytes wide even where long is 8, so they are copied out one by one: 8
            // bytes give items at offsets 0 and 4. Being unsigned, a high bit does not turn
            // negative in a 64-bit long.
            std::memcpy(&item, p.bytes.data() + at, sizeof item);
            items.push_back(static_cast<long>(item));
        }
    }
    return items;
}

// Only the format is checked, not the type, so STRING and UTF8_STRING both come back as raw bytes.
std::optional<std::string> xclient::text(xcb_window_t w, const std::string &name) {
    property p = get(w, atom(name));
    if (!p.present || p.format != 8)
        return std::nullopt;
    return p.bytes;
}

std::optional<std::vector<std::string>> xclient::atom_names(xcb_window_t w,
                                                            const std::string &name) {
    std::optional<std::vector<long>> items = values(w, name);
    if (!items)
        return std::nullopt;
    // All requests go out before the first reply is awaited, so a long list costs about one round
    // trip.
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (long item : *items)
        cookies.push_back(xcb_get_atom_name(c, static_cast<xcb_atom_t>(item)));
    std::vector<std::string> names;
    for (auto cookie : cookies) {
        auto r = answer(c, xcb_get_atom_name_reply, cookie);
        // An atom the server does not know becomes an empty string, which keeps the names in step
        // with the items.
        names.emplace_back(
            r ? std::string(xcb_get_atom_name_name(r.get()),
                            static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())))
              : "");
    }
    return names;
}

std::optional<long> xclient::wm_state(xcb_window_t w) {
    auto v = values(w, "WM_STATE");
    if (!v || v->empty())
        return std::nullopt;
    return v->front();
}

void xclient::mark(xcb_window_t w) {
    // Zero items still make the property exist, and its existence is all that marked() tests.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, marker_atom(), XCB_ATOM_ATOM, 32, 0, nullptr);
}

std::vector<int> xclient::map_states(const std::vector<xcb_window_t> &ws) {
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (xcb_window_t w : ws)
        cookies.push_back(xcb_get_window_attributes(c, w));
    std::vector<int> states;
    for (auto cookie : cookies) {
        auto r = answer(c, xcb_get_window_attributes_reply, cookie);
        // A vanished window still gets an entry, so states line up with ws by index; map_state()
        // relies on this when it takes element 0.
        states.push_back(r ? r->map_state : -1);
    }
    return states;
}

std::vector<xcb_window_t> xclient::children(xcb_window_t w) {
    auto r = answer(c, xcb_query_tree_reply, xcb_query_tree(c, w));
    if (!r)
        return {};
    const xcb_window_t *kids = xcb_query_tree_children(r.get());
    // The ids lie inside the reply, so they are copied out before it is freed.
    return {kids, kids + xcb_query_tree_children_length(r.get())};
}

// Climbs one parent per round trip. For w inside frame F, the first reply names F, the second
// shows F's parent is the root, and F is returned. The root itself has parent 0, whose query
// fails, giving 0.
xcb_window_t xclient::top_level(xcb_window_t w) {
    for (;;) {
        auto r = answer(c, xcb_query_tree_reply, xcb_query_tree(c, w));
        if (!r)
            return 0;
        if (r->parent == r->root)
            return w;
        w = r->parent;
    }
}

int xclient::width(xcb_window_t w) {
    auto r = answer(c, xcb_get_geometry_reply, xcb_get_geometry(c, w));
    return r ? r->width : -1;
}

int xclient::clients() {
    // Static because xcb keeps what it learns about an extension by this object, which must
    // outlive the call.
    static xcb_extension_t resource = {"X-Resource", 0};
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &resource);
    if (ext == nullptr || ext->present == 0)
        return -1;
    // Left zeroed: xcb fills in the opcodes and the length when it sends.
    struct {
        std::uint8_t major, minor;
        std::uint16_t length;
    } request{};
    // xcb_send_request may use the two entries before the pointer it is given, so the request
    // starts at parts[2]. The last entry is for padding, which a 4-byte request does not need.
    iovec parts[4];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    xcb_protocol_request_t query = {2, &resource, 1 /* QueryClients */, 0};
    unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &query);
    xcb_generic_error_t *error = nullptr;
    auto r = owned(static_cast<std::uint8_t *>(xcb_wait_for_reply(c, sequence, &error)));
    std::free(error);
    if (!r)
        return -1;
    std::uint32_t count;
    // The count follows the first 8 bytes of the reply: type, a pad byte, sequence number and
    // length. It includes this connection.
    std::memcpy(&count, r.get() + 8, sizeof count);
    return static_cast<int>(count);
}

bool xclient::settle(int count) {
    // Each try asks the server afresh. The limit must leave room for this connection.
    return eventually([&] { return clients() <= count; });
}

int xclient::lock_entries() {
    std::optional<std::vector<long>> pairs = values(roots.front(), "_STOWIN_LOCK");
    if (!pairs)
        return 0;
    // A pair counts while its window is there and still carries its nonce;
    // one left by a run that died counts for nothing.
    int live = 0;
    for (std::size_t at = 0; at + 1 < pairs->size(); at += 2) {
        const auto w = static_cast<xcb_window_t>((*pairs)[at]);
        live += values(w, "_STOWIN_LOCK") == std::vector<long>{(*pairs)[at + 1]} ? 1 : 0;
    }
    return live;
}

} // namespace harness
