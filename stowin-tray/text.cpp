// SPDX-License-Identifier: MIT
// Text is laid out and drawn by a short-lived child: pango, fontconfig and
// their caches would otherwise stay in the tray for good, at twice the size
// of the rest of it. The child writes the sizes and pixels to a memfd that
// the tray keeps mapped for as long as the texts are shown.
#include "tray.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tray {

namespace {

constexpr std::int32_t max_side = 4096; // a text's image is cut to this
constexpr unsigned child_seconds = 5;   // a child that hangs is killed then

// Before the pixels, for each text: its size laid out whole, then the size
// of its image.
struct sizes {
    std::int32_t w, h, iw, ih;
};

struct layout_free {
    void operator()(PangoLayout *l) const { g_object_unref(l); }
};
using layout = std::unique_ptr<PangoLayout, layout_free>;

layout text_layout(PangoContext *pc, const std::string &text, int width) {
    layout l(pango_layout_new(pc));
    PangoFontDescription *font = pango_font_description_from_string("Sans 10");
    pango_layout_set_font_description(l.get(), font);
    pango_font_description_free(font);
    pango_layout_set_text(l.get(), text.data(), static_cast<int>(text.size()));
    if (width > 0) {
        pango_layout_set_width(l.get(), width * PANGO_SCALE);
        pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
        pango_layout_set_single_paragraph_mode(l.get(), TRUE);
    }
    return l;
}

std::size_t pixel_bytes(const sizes &z) {
    return static_cast<std::size_t>(z.iw) * static_cast<std::size_t>(z.ih) * 4;
}

void draw_text(unsigned char *data, const sizes &z, PangoLayout *l) {
    if (z.iw == 0 || z.ih == 0)
        return;
    surface img(
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, z.iw, z.ih, z.iw * 4));
    context cr(cairo_create(img.get()));
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    pango_cairo_show_layout(cr.get(), l);
    cr.reset();
    cairo_surface_flush(img.get());
}

// In the child: every text measured and drawn into fd.
bool write_texts(int fd, const std::vector<std::string> &texts, int width) {
    PangoContext *pc = pango_font_map_create_context(pango_cairo_font_map_get_default());
    std::vector<sizes> z(texts.size());
    std::vector<layout> drawn;
    std::size_t total = sizeof(std::uint32_t) + z.size() * sizeof(sizes);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        pango_layout_get_pixel_size(text_layout(pc, texts[i], 0).get(), &z[i].w, &z[i].h);
        drawn.push_back(text_layout(pc, texts[i], width));
        pango_layout_get_pixel_size(drawn.back().get(), &z[i].iw, &z[i].ih);
        z[i].iw = std::clamp(z[i].iw, 0, max_side);
        z[i].ih = std::clamp(z[i].ih, 0, max_side);
        total += pixel_bytes(z[i]);
    }
    if (ftruncate(fd, static_cast<off_t>(total)) != 0)
        return false;
    void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return false;
    auto *out = static_cast<unsigned char *>(map);
    auto count = static_cast<std::uint32_t>(z.size());
    std::copy_n(reinterpret_cast<const unsigned char *>(&count), sizeof count, out);
    std::copy_n(reinterpret_cast<const unsigned char *>(z.data()), z.size() * sizeof(sizes),
                out + sizeof count);
    unsigned char *pixels = out + sizeof count + z.size() * sizeof(sizes);
    for (std::size_t i = 0; i < z.size(); ++i) {
        draw_text(pixels, z[i], drawn[i].get());
        pixels += pixel_bytes(z[i]);
    }
    return true;
}

// The child's end, waited for by its own pid so that the reaping of
// stowin's children never sees it, and for at most its bound: one that is
// stopped never sees its alarm.
bool child_succeeded(pid_t pid) {
    int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{watch, POLLIN, 0};
    int ready = 1;
    if (watch >= 0) {
        while ((ready = poll(&p, 1, child_seconds * 1000)) < 0 && errno == EINTR) {
        }
        close(watch);
    }
    if (ready == 0) {
        kill(pid, SIGKILL);
        std::fprintf(stderr, "[stowin-tray] Drawing text took longer than %u s; killed\n",
                     child_seconds);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return ready != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The images as surfaces on the mapping, when what the child wrote holds
// together.
void read_texts(int fd, std::size_t count, text_images &out) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(std::uint32_t)))
        return;
    auto size = static_cast<std::size_t>(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return;
    out.memory = mapping(map, mapping_free{size});
    auto *in = static_cast<unsigned char *>(map);
    std::uint32_t n = 0;
    std::copy_n(in, sizeof n, reinterpret_cast<unsigned char *>(&n));
    std::size_t offset = sizeof n + count * sizeof(sizes);
    if (n != count || offset > size)
        return;
    std::vector<sizes> z(count);
    std::copy_n(in + sizeof n, count * sizeof(sizes), reinterpret_cast<unsigned char *>(z.data()));
    for (std::size_t i = 0; i < count; ++i) {
        bool fits = z[i].iw >= 0 && z[i].ih >= 0 && z[i].iw <= max_side && z[i].ih <= max_side &&
                    offset + pixel_bytes(z[i]) <= size;
        if (!fits)
            return;
        out.images[i].width = z[i].w;
        out.images[i].height = z[i].h;
        if (z[i].iw > 0 && z[i].ih > 0)
            out.images[i].pixels.reset(cairo_image_surface_create_for_data(
                in + offset, CAIRO_FORMAT_ARGB32, z[i].iw, z[i].ih, z[i].iw * 4));
        offset += pixel_bytes(z[i]);
    }
}

} // namespace

// A text the child could not give is left out, with no size.
text_images render_texts(const std::vector<std::string> &texts, int width) {
    text_images out;
    out.images.resize(texts.size());
    int fd = memfd_create("stowin-tray-text", MFD_CLOEXEC);
    if (fd < 0)
        return out;
    pid_t pid = fork();
    if (pid == 0) {
        // Never back to the tray's code, its X connection or its exit.
        alarm(child_seconds);
        _exit(write_texts(fd, texts, width) ? 0 : 1);
    }
    if (pid > 0 && child_succeeded(pid))
        read_texts(fd, texts.size(), out);
    close(fd);
    return out;
}

void paint_text(cairo_t *cr, const text_image &t, double x, double y) {
    if (!t.pixels)
        return;
    cairo_set_source_surface(cr, t.pixels.get(), x, y);
    cairo_paint(cr);
}

} // namespace tray
