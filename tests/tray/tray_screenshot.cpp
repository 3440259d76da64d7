// SPDX-License-Identifier: MIT
// The picture of the tray for the README, made by scripts/tray-screenshot:
// tint2 (or the host named) beside openbox on a private Xvfb, a few
// windows hidden with icons of their own, their menu open, and the panel
// and menu cut out of a shot of the root with ImageMagick's import.
//   tray_screenshot OUTPUT.png [HOST]

#include <cmath>
#include <cstdio>
#include <string>

#include "eventually.h"
#include "tray.h"

using namespace harness;
using namespace tray;

namespace {

// A round badge of one colour on a transparent ground, with a light rim.
std::vector<std::uint32_t> badge(int size, std::uint32_t rgb) {
    std::vector<std::uint32_t> image{static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>(size)};
    const double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double r = std::hypot(x - c, y - c) / c;
            std::uint32_t pixel = r > 1.0 ? 0 : r > 0.8 ? 0xffeeeeeeU : 0xff000000U | rgb;
            image.push_back(pixel);
        }
    return image;
}

struct sample {
    const char *name;
    std::uint32_t colour;
};

const sample samples[] = {
    {"Terminal", 0x2e7d32}, {"Editor", 0x1565c0}, {"Music player", 0xc62828}, {"Mail", 0xf9a825}};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [HOST]\n", argv[0]);
        return 2;
    }
    tray_desktop t;
    if (!t.start_host(host(argc > 2 ? argv[2] : "tint2")) || !t.start_tray() ||
        !eventually_icons(t.x(), {})) {
        std::fprintf(stderr, "the tray, or stowin-tray in it, did not start\n");
        return 1;
    }
    desktop &d = *t.d;
    std::vector<long> ids;
    int x = 40;
    for (const sample &s : samples) {
        xcb_window_t w = client(d, s.name, static_cast<std::int16_t>(x), 120);
        set_net_icon(d.x, w, badge(48, s.colour));
        hide(d, w);
        ids.push_back(w);
        x += 130;
    }
    if (!eventually_icons(d.x, ids) || !eventually([&] { return stowin_idle(d.x); })) {
        std::fprintf(stderr, "the icons never came\n");
        return 1;
    }
    std::optional<icon> first = icon_of(d.x, ids.front());
    if (!first || !click_icon(d, *first, 3) ||
        !eventually([&] { return menu_rows(d.x).has_value(); }, 10)) {
        std::fprintf(stderr, "the menu never opened\n");
        return 1;
    }
    std::optional<popup> m = menu(d.x);
    const int width = std::max(m->x + m->width, 260) + 8;
    const int height = std::max(m->y + m->height, 40) + 8;
    std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    result r = d.tool({"import", "-window", "root", "-crop", crop, "+repage", argv[1]});
    if (r.status != 0) {
        std::fprintf(stderr, "import failed: %s", r.err.c_str());
        return 1;
    }
    std::printf("%s: %s\n", argv[1], crop.c_str());
    return 0;
}
