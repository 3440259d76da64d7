// SPDX-License-Identifier: MIT
// The icons' images: read from the hidden windows within bounds, the one
// nearest the icon's size chosen, scaled smoothly, and drawn in the tray.
#include "tray.h"

#include <cairo-xcb.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tray {

namespace {

// 4 MiB of _NET_WM_ICON at most, and no image side above 1024: a 256x256
// icon set is 400 KiB.
constexpr std::uint32_t max_icon_units = 1u << 20;
constexpr std::uint32_t max_side = 1024;
// Windows whose icons are read at a time, so that no more than a few raw
// properties are held at once.
constexpr std::size_t batch_windows = 8;

struct image_at {
    // cppcheck-suppress unusedStructMember ; read in from_net_wm_icon
    std::size_t offset; // of the first pixel
    std::uint32_t width, height;
};

// Of the images in _NET_WM_ICON, the smallest that covers size, else the
// largest. A bad image is passed over; one that claims more than is left
// ends the walk.
std::optional<image_at> choose_image(const std::uint32_t *data, std::size_t n, std::uint32_t size) {
    std::optional<image_at> best;
    auto better = [&](std::uint32_t side) {
        if (!best)
            return true;
        std::uint32_t now = std::max(best->width, best->height);
        if (now >= size)
            return side >= size && side < now;
        return side > now;
    };
    for (std::size_t at = 0; at + 2 <= n;) {
        std::uint64_t w = data[at], h = data[at + 1];
        std::size_t left = n - at - 2;
        if (w * h > left)
            break;
        if (w >= 1 && h >= 1 && w <= max_side && h <= max_side &&
            better(static_cast<std::uint32_t>(std::max(w, h))))
            best = image_at{at + 2, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
        at += 2 + static_cast<std::size_t>(w * h);
    }
    return best;
}

// _NET_WM_ICON's pixels are ARGB with straight alpha; cairo's premultiplied.
surface image_surface(const std::uint32_t *pixels, std::uint32_t w, std::uint32_t h) {
    cairo_surface_t *img =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
    cairo_surface_flush(img);
    unsigned char *row = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    for (std::uint32_t y = 0; y < h && row; ++y, row += stride) {
        auto *out = reinterpret_cast<std::uint32_t *>(row);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t p = pixels[y * w + x], a = p >> 24;
            auto mul = [&](int shift) { return ((p >> shift & 0xff) * a + 127) / 255 << shift; };
            out[x] = a << 24 | mul(16) | mul(8) | mul(0);
        }
    }
    cairo_surface_mark_dirty(img);
    return surface(img);
}

surface blank(std::uint16_t w, std::uint16_t h) {
    return surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
}

// The image fitted into the icon, its aspect kept, centred.
surface fitted(cairo_surface_t *src, double sw, double sh, std::uint16_t w, std::uint16_t h) {
    surface out = blank(w, h);
    context cr(cairo_create(out.get()));
    double scale = std::min(w / sw, h / sh);
    cairo_translate(cr.get(), (w - sw * scale) / 2, (h - sh * scale) / 2);
    cairo_scale(cr.get(), scale, scale);
    cairo_set_source_surface(cr.get(), src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_paint(cr.get());
    return out;
}

void rounded(cairo_t *cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A window of its own drawing, for a window with no icon, and the same
// with a downward arrow for the launcher.
surface drawn_icon(std::uint16_t w, std::uint16_t h, bool launcher) {
    surface out = blank(w, h);
    context c(cairo_create(out.get()));
    cairo_t *cr = c.get();
    double side = std::min(w, h), u = side / 16;
    cairo_translate(cr, (w - side) / 2, (h - side) / 2);
    rounded(cr, 1.5 * u, 2.5 * u, 13 * u, 11 * u, 1.5 * u);
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.25, 0.3, 0.4);
    cairo_set_line_width(cr, std::max(1.0, u));
    cairo_stroke(cr);
    cairo_rectangle(cr, 1.5 * u, 2.5 * u, 13 * u, 3 * u);
    cairo_fill(cr);
    if (launcher) {
        cairo_move_to(cr, 8 * u, 13.5 * u);
        cairo_line_to(cr, 4.5 * u, 8.5 * u);
        cairo_line_to(cr, 11.5 * u, 8.5 * u);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.8, 0.2, 0.1);
        cairo_fill(cr);
    }
    return out;
}

// An image read from a pixmap, in the server's layout for its depth.
struct raster {
    const std::uint8_t *data;
    // cppcheck-suppress unusedStructMember ; read in hinted
    unsigned stride, bpp;
};

std::optional<raster> raster_of(const xcb_get_image_reply_t *r, unsigned w, unsigned h) {
    if (r == nullptr)
        return std::nullopt;
    const xcb_setup_t *setup = xcb_get_setup(conn);
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0;
         xcb_format_next(&f)) {
        const xcb_format_t &fmt = *f.data;
        if (fmt.depth != r->depth || (fmt.bits_per_pixel != 1 && fmt.bits_per_pixel != 32))
            continue;
        unsigned pad = fmt.scanline_pad;
        unsigned stride = (w * fmt.bits_per_pixel + pad - 1) / pad * pad / 8;
        if (std::size_t{stride} * h > static_cast<std::size_t>(xcb_get_image_data_length(r)))
            return std::nullopt;
        return raster{xcb_get_image_data(r), stride, fmt.bits_per_pixel};
    }
    return std::nullopt;
}

bool bit_at(const raster &r, unsigned x, unsigned y) {
    // cppcheck-suppress redundantInitialization ; a read of r, taken for a write
    std::uint8_t byte = r.data[std::size_t{y} * r.stride + x / 8];
    bool lsb_first = xcb_get_setup(conn)->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
    return byte >> (lsb_first ? x % 8 : 7 - x % 8) & 1;
}

// A pixel of the root's visual (8 bits a channel in 32) as 0xRRGGBB.
std::uint32_t rgb_at(const raster &r, unsigned x, unsigned y) {
    const std::uint8_t *p = r.data + std::size_t{y} * r.stride + std::size_t{x} * 4;
    bool lsb_first = xcb_get_setup(conn)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    std::uint32_t v = lsb_first ? p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24
                                : std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    xcb_visualtype_t *vis = find_visual(screen->root_visual);
    auto channel = [&](std::uint32_t mask) {
        if (mask == 0)
            return 0u;
        return (v & mask) / (mask & -mask) * 255 / (mask / (mask & -mask));
    };
    return vis ? channel(vis->red_mask) << 16 | channel(vis->green_mask) << 8 |
                     channel(vis->blue_mask)
               : v & 0xffffff;
}

// The icon pixmap of WM_HINTS, its mask applied; a bitmap is drawn black on
// white. Unset when the image cannot be read as either.
surface hinted(const xcb_get_image_reply_t *image, const xcb_get_image_reply_t *mask, unsigned w,
               unsigned h, std::uint16_t iw, std::uint16_t ih) {
    std::optional<raster> colour = raster_of(image, w, h);
    std::optional<raster> shape = raster_of(mask, w, h);
    if (!colour || (shape && shape->bpp != 1))
        return nullptr;
    std::vector<std::uint32_t> pixels(std::size_t{w} * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            std::uint32_t rgb =
                colour->bpp == 1 ? (bit_at(*colour, x, y) ? 0 : 0xffffff) : rgb_at(*colour, x, y);
            bool opaque = !shape || bit_at(*shape, x, y);
            pixels[std::size_t{y} * w + x] = opaque ? 0xff000000u | rgb : 0;
        }
    surface whole = image_surface(pixels.data(), w, h);
    return fitted(whole.get(), w, h, iw, ih);
}

} // namespace

namespace {

struct icon_read {
    xcb_window_t target;
    xcb_get_property_cookie_t icon, hints;
    xcb_get_geometry_cookie_t geometry{};
    xcb_pixmap_t pixmap = XCB_NONE, mask = XCB_NONE;
    xcb_get_image_cookie_t image{}, shape{};
    unsigned width = 0, height = 0;
};

surface from_net_wm_icon(const xcb_get_property_reply_t *r, std::uint16_t w, std::uint16_t h) {
    if (r == nullptr || r->type != XCB_ATOM_CARDINAL || r->format != 32)
        return nullptr;
    const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(r));
    std::size_t n = static_cast<std::size_t>(xcb_get_property_value_length(r)) / 4;
    std::optional<image_at> at = choose_image(data, n, std::max(w, h));
    if (!at)
        return nullptr;
    surface whole = image_surface(data + at->offset, at->width, at->height);
    return fitted(whole.get(), at->width, at->height, w, h);
}

// WM_HINTS: flags, input, initial state, icon pixmap, icon window, x, y,
// icon mask; IconPixmapHint is bit 2, IconMaskHint bit 5.
void note_hints(icon_read &r) {
    reply<xcb_get_property_reply_t> hints(xcb_get_property_reply(conn, r.hints, nullptr));
    if (!hints || hints->format != 32 || xcb_get_property_value_length(hints.get()) < 8 * 4)
        return;
    const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(hints.get()));
    if (v[0] & (1u << 2))
        r.pixmap = v[3];
    if ((v[0] & (1u << 5)) && r.pixmap != XCB_NONE)
        r.mask = v[7];
    if (r.pixmap != XCB_NONE)
        r.geometry = xcb_get_geometry(conn, r.pixmap);
}

// The pixmaps' sizes, then their images, each step for all the windows at
// once.
void read_pixmaps(const std::vector<icon_read *> &reads) {
    for (icon_read *r : reads) {
        reply<xcb_get_geometry_reply_t> g(
            r->pixmap ? xcb_get_geometry_reply(conn, r->geometry, nullptr) : nullptr);
        if (!g || g->width == 0 || g->height == 0 || g->width > max_side || g->height > max_side)
            continue;
        r->width = g->width;
        r->height = g->height;
        r->image = xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, r->pixmap, 0, 0, g->width,
                                 g->height, ~0u);
        if (r->mask != XCB_NONE)
            r->shape = xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, r->mask, 0, 0, g->width,
                                     g->height, ~0u);
    }
}

void read_batch(const std::vector<xcb_window_t> &targets) {
    std::vector<icon_read> reads;
    reads.reserve(targets.size());
    for (xcb_window_t t : targets)
        reads.push_back(
            {t,
             xcb_get_property(conn, 0, t, atoms.net_wm_icon, XCB_ATOM_CARDINAL, 0, max_icon_units),
             xcb_get_property(conn, 0, t, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9)});
    std::vector<icon_read *> by_hints;
    for (icon_read &r : reads) {
        reply<xcb_get_property_reply_t> icon(xcb_get_property_reply(conn, r.icon, nullptr));
        slot *sl = slot_of_target(r.target);
        surface img = sl ? from_net_wm_icon(icon.get(), sl->width, sl->height) : nullptr;
        icon.reset();
        if (img || !sl) {
            xcb_discard_reply(conn, r.hints.sequence);
            if (sl)
                sl->image = std::move(img);
            continue;
        }
        note_hints(r);
        by_hints.push_back(&r);
    }
    read_pixmaps(by_hints);
    for (icon_read *r : by_hints) {
        slot *sl = slot_of_target(r->target);
        reply<xcb_get_image_reply_t> image(r->width ? xcb_get_image_reply(conn, r->image, nullptr)
                                                    : nullptr);
        reply<xcb_get_image_reply_t> shape(
            r->width && r->mask ? xcb_get_image_reply(conn, r->shape, nullptr) : nullptr);
        sl->image = hinted(image.get(), shape.get(), r->width, r->height, sl->width, sl->height);
        if (!sl->image)
            sl->image = drawn_icon(sl->width, sl->height, false);
    }
}

} // namespace

// The images asked for since the last pass, a few windows at a time; each
// icon is drawn once its image is in.
void read_wanted_icons() {
    std::vector<xcb_window_t> wanted = take_wanted(s.icons_wanted);
    for (std::size_t from = 0; from < wanted.size(); from += batch_windows) {
        std::size_t to = std::min(wanted.size(), from + batch_windows);
        read_batch(std::vector<xcb_window_t>(wanted.begin() + static_cast<long>(from),
                                             wanted.begin() + static_cast<long>(to)));
    }
    for (xcb_window_t t : wanted)
        if (slot *sl = slot_of_target(t))
            draw_slot(*sl);
}

// An icon whose image is not of its size yet is drawn once the image is
// read; the launcher's is drawn at once.
void draw_slot(slot &sl) {
    if (sl.window == XCB_NONE)
        return;
    surface &image = sl.image;
    bool fits = image && cairo_image_surface_get_width(image.get()) == sl.width &&
                cairo_image_surface_get_height(image.get()) == sl.height;
    if (!fits && sl.target == XCB_NONE) {
        image = drawn_icon(sl.width, sl.height, true);
    } else if (!fits) {
        s.icons_wanted.push_back(sl.target);
        return;
    }
    surface win(cairo_xcb_surface_create(conn, sl.window, s.host.visual, sl.width, sl.height));
    context cr(cairo_create(win.get()));
    if (s.host.argb) {
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 0);
        cairo_paint(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    } else {
        xcb_clear_area(conn, 0, sl.window, 0, 0, 0, 0);
    }
    cairo_set_source_surface(cr.get(), image.get(), 0, 0);
    cairo_paint(cr.get());
    cr.reset();
    cairo_surface_flush(win.get());
}

// An icon's image in a square of the given side (the menu's rows).
void paint_image(cairo_t *cr, cairo_surface_t *image, double x, double y, double size) {
    if (image == nullptr)
        return;
    double w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    double scale = std::min(size / w, size / h);
    cairo_save(cr);
    cairo_translate(cr, x + (size - w * scale) / 2, y + (size - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace tray
