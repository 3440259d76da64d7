// SPDX-License-Identifier: MIT
#include "tray.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "eventually.h"
#include "messages.h"
#include "traced.h"

namespace fs = std::filesystem;
using namespace harness;

namespace tray {

const char *const tray_bin = TRAY_BIN;

// ---- Tray hosts ------------------------------------------------------------------

namespace {

// The trays built into window managers, each shown by a configuration
// written into the scratch home before the manager starts.
const char *const icewm_with_a_tray =
    "mkdir -p \"$HOME/.icewm\" && "
    "printf 'ShowTaskBar=1\\nTaskBarShowTray=1\\nTaskBarAtTop=1\\nTaskBarShowClock=0\\n"
    "TaskBarShowCPUStatus=0\\nTaskBarShowNetStatus=0\\nTaskBarShowMailboxStatus=0\\n"
    "TaskBarShowAPMStatus=0\\nTaskBarShowMEMStatus=0\\n' >\"$HOME/.icewm/preferences\" && "
    "exec icewm";
// The doubled backslashes leave \n for the shell's printf to turn into line ends. exec puts the
// manager in the shell's place, so the pid that was started is the manager's own.
const char *const fluxbox_with_a_tray =
    "mkdir -p \"$HOME/.fluxbox\" && "
    "printf 'session.configVersion: 13\\nsession.screen0.toolbar.visible: true\\n"
    "session.screen0.toolbar.tools: systemtray\\nsession.screen0.toolbar.placement: TopCenter\\n"
    "session.screen0.toolbar.widthPercent: 100\\n' >\"$HOME/.fluxbox/init\" && exec fluxbox";
// The status command prints nothing and does not end, so it adds no text to the bar beside the
// tray.
const char *const i3_with_a_bar =
    "mkdir -p \"$HOME/.config/i3\" && "
    "printf '# i3 config file (v4)\\nfont pango:monospace 8\\nbar {\\n"
    "  position top\\n  status_command exec sleep infinity\\n}\\n' "
    ">\"$HOME/.config/i3/config\" && exec i3";

} // namespace

// Built at the first call and kept until the program ends, so the references that host hands out
// stay valid.
const std::vector<host_row> &hosts() {
    static const std::vector<host_row> rows = {
        {"trayer", "trayer", true},
        {"tint2", "tint2"},
        {"polybar", "polybar", true},
        {"xfce4-panel", "xfce4-panel", true},
        {"icewm", "icewm", true, manager_row{"icewm", {"sh", "-c", icewm_with_a_tray}, true, true}},
        {"fluxbox", "fluxbox", false,
         manager_row{"fluxbox", {"sh", "-c", fluxbox_with_a_tray}, true, true}},
        {"i3bar", "i3bar", false,
         manager_row{"i3", {"sh", "-c", i3_with_a_bar}, true, true, false}},
    };
    return rows;
}

// An unknown name throws instead of giving a default, so a misspelt host cannot pass for one that
// is not installed.
const host_row &host(const std::string &name) {
    for (const host_row &row : hosts())
        if (row.name == name)
            return row;
    throw std::runtime_error("no tray host row " + name);
}

// A tray that belongs to a manager needs both: the i3bar row asks for i3bar and also for its i3
// manager row.
bool host_installed(const host_row &row) {
    return installed(manager_row{row.program, {row.program}, false, false}) &&
           (!row.manager || installed(*row.manager));
}

namespace {

// tint2 with nothing but its tray, icons kept in the order they docked.
const char *const tint2_config = "panel_items = S\n"
                                 "panel_size = 100% 40\n"
                                 "panel_position = top left horizontal\n"
                                 "panel_padding = 2 2 2\n"
                                 "panel_background_id = 0\n"
                                 "systray_padding = 2 2 4\n"
                                 "systray_sort = left2right\n"
                                 "systray_icon_size = 32\n"
                                 "systray_icon_asb = 100 0 0\n"
                                 "systray_background_id = 0\n";

// polybar refuses a bar with no module: a text names it.
const char *const polybar_config = "[bar/tray]\n"
                                   "width = 100%\n"
                                   "height = 40\n"
                                   "modules-right = name\n"
                                   "tray-position = left\n"
                                   "tray-maxsize = 32\n"
                                   "\n"
                                   "[module/name]\n"
                                   "type = custom/text\n"
                                   "content = tray\n";

// xfce4-panel with one panel at the top holding only its tray, so that it
// asks nothing at its first start.
const char *const xfce4_panel_config =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<channel name=\"xfce4-panel\" version=\"1.0\">\n"
    "  <property name=\"configver\" type=\"int\" value=\"2\"/>\n"
    "  <property name=\"panels\" type=\"array\">\n"
    "    <value type=\"int\" value=\"1\"/>\n"
    "    <property name=\"panel-1\" type=\"empty\">\n"
    "      <property name=\"position\" type=\"string\" value=\"p=6;x=0;y=0\"/>\n"
    "      <property name=\"length\" type=\"uint\" value=\"100\"/>\n"
    "      <property name=\"position-locked\" type=\"bool\" value=\"true\"/>\n"
    "      <property name=\"size\" type=\"uint\" value=\"32\"/>\n"
    "%BACKGROUND%"
    "      <property name=\"plugin-ids\" type=\"array\">\n"
    "        <value type=\"int\" value=\"1\"/>\n"
    "      </property>\n"
    "    </property>\n"
    "  </property>\n"
    "  <property name=\"plugins\" type=\"empty\">\n"
    "    <property name=\"plugin-1\" type=\"string\" value=\"systray\"/>\n"
    "  </property>\n"
    "</channel>\n";

// "#rrggbb", or with `prefix` in place of the "#".
std::string rgb_text(std::uint32_t rgb, const char *prefix = "#") {
    // The mask drops the top byte, so the text has six digits whatever the alpha: 0xff102030 gives
    // "#102030", or "0x102030" with that prefix. Longer prefixes have to fit the 16 bytes too.
    char text[16];
    std::snprintf(text, sizeof text, "%s%06x", prefix, rgb & 0xffffffU);
    return text;
}

// Gives the command line and, for tint2, xfce4-panel and polybar, first writes the configuration
// it reads into the scratch home. Of the optional settings, icon_size reaches trayer and tint2,
// and panel reaches those two and xfce4-panel; other hosts ignore them.
std::vector<std::string> host_command(desktop &d, const host_row &row) {
    if (row.name == "trayer") {
        // Its icons are two pixels less than its height.
        std::string height = std::to_string(row.icon_size ? *row.icon_size + 2 : 32);
        // With no icon_size the panel is 32 high; an icon_size of 24 asks for 26.
        std::vector<std::string> command{"trayer", "--edge",        row.edge,  "--align",
                                         "left",   "--widthtype",   "request", "--height",
                                         height,   "--SetDockType", "true"};
        if (!row.panel) {
            command.insert(command.end(), {"--transparent", "false"});
            return command;
        }
        // An opaque tint: the panel is that colour throughout.
        command.insert(command.end(), {"--transparent", "true", "--alpha", "0", "--tint",
                                       rgb_text(*row.panel, "0x")});
        return command;
    }
    if (row.name == "tint2") {
        // tint2 numbers backgrounds from 1 in the order it reads them, 0 being the transparent
        // one. The block for the panel colour is therefore written ahead of the rest, and the
        // panel is then pointed at 1.
        std::ofstream config(d.home / "tint2rc");
        if (row.panel)
            config << "rounded = 0\nborder_width = 0\nbackground_color = " << rgb_text(*row.panel)
                   << " 100\nborder_color = #000000 0\n";
        std::string text = tint2_config;
        if (row.panel)
            text.replace(text.find("panel_background_id = 0"), 23, "panel_background_id = 1");
        if (row.icon_size) {
            // The counts here are the lengths of the texts searched for, so a change to these
            // lines of tint2_config must be made here as well; replace throws when find comes back
            // with npos. The panel stays 8 pixels higher than the icons: 48 gives a panel of 56,
            // as 32 goes with 40.
            text.replace(text.find("panel_size = 100% 40"), 20,
                         "panel_size = 100% " + std::to_string(*row.icon_size + 8));
            text.replace(text.find("systray_icon_size = 32"), 22,
                         "systray_icon_size = " + std::to_string(*row.icon_size));
        }
        config << text;
        // Flushes the text, which has to be in the file before tint2 opens it.
        config.close();
        return {"tint2", "-c", (d.home / "tint2rc").string()};
    }
    if (row.name == "xfce4-panel") {
        fs::path dir = d.home / ".config/xfce4/xfconf/xfce-perchannel-xml";
        // An ofstream creates a file but not its directories, and the scratch home may not have
        // these yet.
        fs::create_directories(dir);
        std::string config = xfce4_panel_config;
        std::string background;
        if (row.panel) {
            // A solid colour, its parts from 0 to 1.
            background = "      <property name=\"background-style\" type=\"uint\" value=\"1\"/>\n"
                         "      <property name=\"background-rgba\" type=\"array\">\n";
            // Red, green, blue, in that order: a part of 0x80 is 128 / 255 and is written as
            // 0.501961.
            for (int shift : {16, 8, 0})
                background += "        <value type=\"double\" value=\"" +
                              std::to_string(((*row.panel >> shift) & 0xff) / 255.0) + "\"/>\n";
            // The fourth value is the alpha, 1 for opaque.
            background += "        <value type=\"double\" value=\"1\"/>\n      </property>\n";
        }
        // 12 is the length of the marker. With no panel colour the marker is just taken out, which
        // leaves the XML well formed.
        config.replace(config.find("%BACKGROUND%"), 12, background);
        std::ofstream(dir / "xfce4-panel.xml") << config;
        // The panel gets its settings from xfconf over the session bus. A bus of its own keeps it
        // away from a settings daemon that already runs with another home.
        return {"dbus-run-session", "--", "xfce4-panel"};
    }
    if (row.name == "polybar") {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the command is returned.
        std::ofstream(d.home / "polybar.ini") << polybar_config;
        // The last word picks the bar and must match the [bar/tray] section.
        return {"polybar", "-c", (d.home / "polybar.ini").string(), "tray"};
    }
    // For a row with no settings here. The rows with a manager do not come this way from
    // tray_desktop::start_host, which returns before it asks for a command.
    return {row.program};
}

} // namespace

namespace {
// How the host started last lays out its icons. icons() reads it to give one order for every host,
// so it is shared by the whole process and fits one host at a time.
bool newest_first = false;
} // namespace

// Sets the icon order before the host runs; the log it names is the one that tray_desktop::state
// prints.
pid_t start_host(desktop &d, const host_row &row) {
    newest_first = row.newest_first;
    return d.start(host_command(d, row), "host.log");
}

// 0 stands both for a selection without an owner and for a reply that never came. Only the tray of
// screen 0 is looked at.
xcb_window_t tray_owner(xclient &x) {
    auto r = owned(xcb_get_selection_owner_reply(
        x.c, xcb_get_selection_owner(x.c, x.atom("_NET_SYSTEM_TRAY_S0")), nullptr));
    return r ? r->owner : 0;
}

bool wait_tray(xclient &x) {
    return eventually([&] { return tray_owner(x) != 0; });
}

// The depth an icon should have: 32 only when a compositor runs and the tray names a visual that
// the screen lists at depth 32, and the root's depth in every other case.
int icon_depth_wanted(xclient &x) {
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    auto compositor = owned(xcb_get_selection_owner_reply(
        x.c, xcb_get_selection_owner(x.c, x.atom("_NET_WM_CM_S0")), nullptr));
    if (!compositor || compositor->owner == 0)
        return screen->root_depth;
    property visual = x.get(tray_owner(x), x.atom("_NET_SYSTEM_TRAY_VISUAL"));
    // Type, format and length are all checked before the copy: the property is written by another
    // program, and fewer than four bytes would be read past their end.
    if (visual.type != XCB_ATOM_VISUALID || visual.format != 32 || visual.bytes.size() < 4)
        return screen->root_depth;
    xcb_visualid_t id;
    std::memcpy(&id, visual.bytes.data(), sizeof id);
    // A visual's id does not tell its depth, so the id is looked for in the screen's list of
    // visuals, depth by depth.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
            if (v.data->visual_id == id && d.data->depth == 32)
                return 32;
    return screen->root_depth;
}

// -1 when the server gives no geometry, as for a window that has gone.
int depth_of(xclient &x, xcb_window_t w) {
    auto g = owned(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w), nullptr));
    return g ? g->depth : -1;
}

// ---- The program -----------------------------------------------------------------

std::unique_ptr<program> start_tray(const std::string &display,
                                    const std::vector<std::string> &args) {
    auto p = std::make_unique<program>();
    std::vector<std::string> argv{tray_bin};
    argv.insert(argv.end(), args.begin(), args.end());
    p->c = spawn(argv, on(display));
    // drain_into reads until a pipe is empty; without O_NONBLOCK the last read would hang for as
    // long as the program runs and is silent.
    for (int fd : {p->c.out, p->c.err})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return p;
}

namespace {

// Whatever the pipe holds now; its end closes it.
void drain_into(int &fd, std::string *text) {
    char chunk[4096];
    // Bytes read go on to the next read and an interrupted read is tried again. Any other error,
    // such as EAGAIN on an empty pipe, ends the call with the pipe still open for the next one.
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            // A null `text` throws the bytes away; they are read only to empty the pipe.
            if (text != nullptr)
                text->append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // `fd` is the caller's own variable: the -1 tells pump and ended not to read or close this
        // pipe again.
        if (n == 0) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

// Standard output is emptied too, though nobody looks at it: a program that writes into a full
// pipe stops until somebody reads.
void pump(program &p) {
    if (p.c.out >= 0)
        drain_into(p.c.out, nullptr);
    if (p.c.err >= 0)
        drain_into(p.c.err, &p.err);
}

} // namespace

// Everything written to standard error so far. The reference is to the program's own text, which
// grows with later calls; take a copy to compare before and after.
const std::string &errors(program &p) {
    pump(p);
    return p.err;
}

// Asks without waiting. waitpid hands out an exit status only once, so the first call that gets it
// stores it with `reaped`, and later calls answer from there.
bool ended(program &p) {
    if (p.reaped)
        return true;
    int status = 0;
    pid_t r = waitpid(p.c.pid, &status, WNOHANG);
    // 0 means that it still runs; an error is also taken as not ended.
    if (r != p.c.pid)
        return false;
    p.reaped = true;
    // As a shell counts it: an exit with 3 gives 3, a death by SIGKILL gives 128 + 9 = 137.
    p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The rest of its output, unless a child it left holds the pipes.
    for (int *fd : {&p.c.out, &p.c.err}) {
        if (*fd < 0)
            continue;
        std::string *text = fd == &p.c.err ? &p.err : nullptr;
        drain_into(*fd, text);
        // Still open after the drain means that some other process holds the writing end. It is
        // closed regardless, since nothing reads it from here on.
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    return true;
}

// Gives the exit status as ended stores it, or -1 if the program still runs when the time is up.
// The pipes are emptied at every try, or a program with much to say could block on a write and
// never end.
int wait_end(program &p, double seconds) {
    eventually(
        [&] {
            pump(p);
            return ended(p);
        },
        seconds);
    return p.reaped ? p.status : -1;
}

// Once the program is reaped its pid may belong to another process, so nothing is sent then.
void signal(program &p, int sig) {
    if (!p.reaped)
        kill(p.c.pid, sig);
}

// Waits as well, so that the program is normally reaped on return and a new one can take its
// place.
void kill_now(program &p) {
    signal(p, SIGKILL);
    wait_end(p);
}

// Counts places where the text occurs, also in the middle of a longer line, and without overlap:
// "aa" is found twice in "aaaa". `line` must not be empty, or the search would not move on.
int count_lines(program &p, const std::string &line) {
    const std::string &text = errors(p);
    int count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos;
         at = text.find(line, at + line.size()))
        ++count;
    return count;
}

namespace {

// The kernel writes 0 for a process that nobody traces. -1 means that there was no such line, as
// when nothing could be read for the pid.
pid_t tracer_of(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stoi(line.substr(10));
    return -1;
}

} // namespace

// Returns once strace is attached, so that calls made after it are seen. The wait also ends when
// strace gives up, when the process has no status to read, or after 15 seconds, and the child is
// returned all the same.
child attach_strace(pid_t pid, const std::vector<std::string> &strace_args, bool follow) {
    std::vector<std::string> argv{strace_bin, "-qq", "-p", std::to_string(pid)};
    if (follow)
        argv.push_back("-f");
    argv.insert(argv.end(), strace_args.begin(), strace_args.end());
    child c = spawn(argv, {});
    eventually([&] { return tracer_of(pid) != 0 || harness::ended(c); }, 15);
    return c;
}

// On SIGINT strace lets go of a process it attached to and leaves it running; collect then takes
// its result.
result detach(const child &strace) {
    kill(strace.pid, SIGINT);
    return collect(strace);
}

// Finds the runs by the file they execute, not by name. The link in /proc holds a full path, so
// the first word of stowin_argv has to be one as well.
std::vector<pid_t> stowin_runs() {
    const fs::path program = stowin_argv({}).front();
    std::vector<pid_t> pids;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        // Only the numbered entries are processes; "self" would otherwise count this one under a
        // second name.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        // Fails for a process that has just ended or that belongs to somebody else; such an entry
        // is passed over.
        fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
        if (!gone && exe == program)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// Both are asked because neither covers the other: a process may run while it holds no lock entry,
// and the entries live on the X server, not in the process.
bool stowin_idle(xclient &x) { return stowin_runs().empty() && x.lock_entries() == 0; }

// ---- Icons -----------------------------------------------------------------------

namespace {

// `target` is the window the icon stands for, 0 for the launcher; `parent` is 0 for the root,
// where the walk starts.
struct found_window {
    xcb_window_t window;
    xcb_window_t parent;
    long target;
};

// One level of the tree at a time, every request of a level sent before
// the first reply is read: a window that goes meanwhile only drops out.
std::vector<found_window> walk(xclient &x) {
    const xcb_atom_t name = x.atom("_STOWIN_TRAY_ICON");
    std::vector<found_window> found;
    // The walk begins at the root because a host puts icons into windows of its own, at a depth
    // that differs from host to host.
    std::vector<std::pair<xcb_window_t, xcb_window_t>> level{{x.root, 0}};
    while (!level.empty()) {
        std::vector<xcb_query_tree_cookie_t> trees;
        std::vector<xcb_get_property_cookie_t> props;
        for (const auto &[w, parent] : level) {
            trees.push_back(xcb_query_tree(x.c, w));
            props.push_back(xcb_get_property(x.c, 0, w, name, XCB_ATOM_CARDINAL, 0, 1));
        }
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto tree = owned(xcb_query_tree_reply(x.c, trees[i], nullptr));
            auto prop = owned(xcb_get_property_reply(x.c, props[i], nullptr));
            // Just one 32-bit value counts, which is 4 bytes; a window without the property gives
            // format 0 and is not an icon.
            if (prop && prop->format == 32 && xcb_get_property_value_length(prop.get()) == 4)
                found.push_back({level[i].first, level[i].second,
                                 static_cast<long>(*static_cast<std::uint32_t *>(
                                     xcb_get_property_value(prop.get())))});
            if (!tree)
                continue;
            const xcb_window_t *kids = xcb_query_tree_children(tree.get());
            for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k)
                next.emplace_back(kids[k], level[i].first);
        }
        level = std::move(next);
    }
    return found;
}

} // namespace

// Every window that has the property, also unmapped ones and those no host has taken in yet, which
// icons leaves out.
std::vector<xcb_window_t> icon_windows(xclient &x) {
    std::vector<xcb_window_t> out;
    for (const found_window &f : walk(x))
        out.push_back(f.window);
    return out;
}

std::vector<icon> icons(xclient &x) {
    // The walk tells which windows are icons; their state, size and place are then asked for in
    // one batch, all requests ahead of the first reply.
    std::vector<found_window> found = walk(x);
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    std::vector<xcb_get_geometry_cookie_t> geometry;
    std::vector<xcb_translate_coordinates_cookie_t> places;
    for (const found_window &f : found) {
        attrs.push_back(xcb_get_window_attributes(x.c, f.window));
        geometry.push_back(xcb_get_geometry(x.c, f.window));
        places.push_back(xcb_translate_coordinates(x.c, f.window, x.root, 0, 0));
    }
    std::vector<icon> out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        auto a = owned(xcb_get_window_attributes_reply(x.c, attrs[i], nullptr));
        auto g = owned(xcb_get_geometry_reply(x.c, geometry[i], nullptr));
        auto p = owned(xcb_translate_coordinates_reply(x.c, places[i], nullptr));
        // Left out are windows that went since the walk, those that do not show, and those still
        // on the root, which no tray has taken in.
        if (!a || !g || !p || a->map_state != XCB_MAP_STATE_VIEWABLE || found[i].parent == x.root)
            continue;
        out.push_back({found[i].window, found[i].target, p->dst_x, p->dst_y, g->width, g->height});
    }
    // Reading order. Icons in the same band of 16 pixels are one row and go by x, so small
    // differences in height do not matter: y of 2 and 10 are both band 0, while 2 and 40 are bands
    // 0 and 2.
    std::sort(out.begin(), out.end(), [](const icon &a, const icon &b) {
        return a.y / 16 != b.y / 16 ? a.y < b.y : a.x < b.x;
    });
    // A host that puts new icons in front shows them backwards; turned round, the list is in
    // docking order, which icons_are compares.
    if (newest_first)
        std::reverse(out.begin(), out.end());
    return out;
}

// The launcher's 0 is left out, so that what is picked from here is an icon that stands for a
// window.
std::vector<long> icon_targets(xclient &x) {
    std::vector<long> targets;
    for (const icon &i : icons(x))
        if (i.target != 0)
            targets.push_back(i.target);
    return targets;
}

// The first icon for the target in the order of icons; a target of 0 asks for the launcher.
std::optional<icon> icon_of(xclient &x, long target) {
    for (const icon &i : icons(x))
        if (i.target == target)
            return i;
    return std::nullopt;
}

bool has_launcher(xclient &x) { return icon_of(x, 0).has_value(); }

// What stowin lists, checked against the server: an id is kept only if its window is unmapped and
// carries the mark. The order of the listing is kept, since icons_are expects the icons in it.
std::vector<long> hidden_now(const desktop &d) {
    result r = d.stowin({"list"});
    std::vector<long> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0x", 0) == 0)
            ids.push_back(std::stol(line.substr(0, line.find(' ')), nullptr, 16));
    std::vector<long> hidden;
    xclient &x = const_cast<desktop &>(d).x;
    for (long id : ids) {
        auto w = static_cast<xcb_window_t>(id);
        if (x.map_state(w) == XCB_MAP_STATE_UNMAPPED && x.marked(w))
            hidden.push_back(id);
    }
    return hidden;
}

// Wants an exact match, the launcher first and then the targets in their order: for A and B the
// icons must be 0, A, B. A spare icon, a missing one or B before A all fail.
bool icons_are(xclient &x, const std::vector<long> &targets) {
    std::vector<icon> now = icons(x);
    std::vector<long> seen;
    for (const icon &i : now)
        seen.push_back(i.target);
    std::vector<long> want{0};
    want.insert(want.end(), targets.begin(), targets.end());
    return seen == want;
}

std::string ids_text(const std::vector<long> &ids) {
    std::string text;
    for (long id : ids) {
        if (!text.empty())
            text += ' ';
        text += hex(static_cast<unsigned long>(id));
    }
    return "[" + text + "]";
}

::testing::AssertionResult eventually_icons(xclient &x, const std::vector<long> &targets,
                                            double seconds) {
    if (eventually([&] { return icons_are(x, targets); }, seconds))
        return ::testing::AssertionSuccess();
    // Read once more for the message, so it may show a slightly later state than the try that
    // failed.
    std::vector<long> seen;
    for (const icon &i : icons(x))
        seen.push_back(i.target);
    return ::testing::AssertionFailure()
           << "the icons show " << ids_text(seen) << ", not the launcher and " << ids_text(targets);
}

// ---- Windows with icons ----------------------------------------------------------

std::vector<std::uint32_t> quadrants(int size, const std::uint32_t colours[4]) {
    // The layout of _NET_WM_ICON: width, height, then the pixels row by row from the top. A size
    // of 4 makes 2 + 16 = 18 values. The colours go top left, top right, bottom left, bottom
    // right, the order in which quadrant_colours reads them back.
    std::vector<std::uint32_t> image{static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>(size)};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.push_back(colours[(y < size / 2 ? 0 : 2) + (x < size / 2 ? 0 : 1)]);
    return image;
}

std::vector<std::uint32_t> solid(int size, std::uint32_t colour) {
    const std::uint32_t all[4] = {colour, colour, colour, colour};
    return quadrants(size, all);
}

void set_net_icon(xclient &x, xcb_window_t w, const std::vector<std::uint32_t> &cardinals) {
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL,
                        32, static_cast<std::uint32_t>(cardinals.size()), cardinals.data());
    x.sync();
}

std::vector<long> large_icon_windows(desktop &d, int count) {
    std::vector<long> ids;
    for (int i = 0; i < count; ++i) {
        xcb_window_t w = d.x.create({.net_name = "large " + std::to_string(i),
                                     .x = static_cast<std::int16_t>(10 * i),
                                     .y = 100,
                                     .width = 60,
                                     .height = 60,
                                     .placed = true});
        // 256 by 256 pixels make 65538 values, more than the 65535 four-byte units of a core X
        // request, so each goes out as a big request. The factor gives every window its own
        // colour: 0, 5000, 10000.
        set_net_icon(d.x, w, solid(256, 0xff000000U | static_cast<std::uint32_t>(i * 5000)));
        ids.push_back(w);
    }
    return ids;
}

void set_hints_icon(xclient &x, xcb_window_t w, std::uint32_t rgb, int size) {
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    xcb_pixmap_t pixmap = xcb_generate_id(x.c);
    xcb_pixmap_t mask = xcb_generate_id(x.c);
    auto side = static_cast<std::uint16_t>(size);
    // The picture has the depth of the root and the mask a depth of 1, as WM_HINTS icons have.
    xcb_create_pixmap(x.c, screen->root_depth, pixmap, x.root, side, side);
    xcb_create_pixmap(x.c, 1, mask, x.root, side, side);
    // A graphics context works only with drawables of the depth it was made for, so each pixmap
    // gets its own. The mask is filled with 1, which lets the whole picture show.
    for (auto [drawable, colour] : {std::pair{pixmap, rgb}, std::pair{mask, 1U}}) {
        xcb_gcontext_t gc = xcb_generate_id(x.c);
        xcb_create_gc(x.c, gc, drawable, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t all{0, 0, side, side};
        xcb_poly_fill_rectangle(x.c, drawable, gc, 1, &all);
        xcb_free_gc(x.c, gc);
    }
    // flags (IconPixmapHint | IconMaskHint), input, initial state, pixmap,
    // icon window, icon x and y, mask, window group.
    const std::uint32_t hints[9] = {4 | 32, 0, 0, pixmap, 0, 0, 0, mask, 0};
    // The property holds only the ids of the pixmaps. They are not freed here, because whoever
    // reads the hints later still needs them.
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                        hints);
    x.sync();
}

xcb_window_t client(desktop &d, const std::string &name, std::int16_t x, std::int16_t y) {
    xcb_window_t w = d.x.create({.net_name = name,
                                 .wm_name = name,
                                 .x = x,
                                 .y = y,
                                 .width = 120,
                                 .height = 90,
                                 .placed = true});
    // Not fatal: the window is returned in any case, and the failure names it.
    EXPECT_TRUE(d.managed(w)) << name << " was never managed";
    return w;
}

// Only the message on standard output is compared; whatever stowin wrote as errors goes with the
// failure.
void hide(desktop &d, xcb_window_t w) {
    result r = d.stowin({"hide", hex(w)});
    EXPECT_EQ(r.out, message(w, added)) << r.err;
}

// ---- Pixels ----------------------------------------------------------------------

std::vector<std::uint32_t> screen_pixels(xclient &x, int left, int top, int width, int height) {
    std::vector<std::uint32_t> out;
    // A width or height of zero or less would be cast to a 16-bit unsigned size: -1 would ask for
    // 65535.
    if (width <= 0 || height <= 0)
        return out;
    auto r = owned(xcb_get_image_reply(
        x.c,
        xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0U),
        nullptr));
    // The server refuses a rectangle that reaches off the screen, and then there are no pixels at
    // all, not just the part inside.
    if (!r)
        return out;
    // The suite's servers are 24 bits deep, 32 bits a pixel.
    const std::uint8_t *data = xcb_get_image_data(r.get());
    const int length = xcb_get_image_data_length(r.get());
    for (int at = 0; at + 4 <= length; at += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + at, sizeof pixel);
        // The top byte of a pixel carries no colour at this depth, so it is cleared before anybody
        // compares it.
        out.push_back(pixel & 0xffffffU);
    }
    return out;
}

// Each channel is held to the tolerance by itself, the limit included: 0x122030 is near 0x102030
// with a tolerance of 2, but not with 1. The top byte is not looked at.
bool near_colour(std::uint32_t rgb, std::uint32_t want, int tolerance) {
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((rgb >> shift) & 0xff);
        int b = static_cast<int>((want >> shift) & 0xff);
        if (std::abs(a - b) > tolerance)
            return false;
    }
    return true;
}

std::vector<std::uint32_t> quadrant_colours(xclient &x, const icon &i) {
    // The picture is taken to be a square in the middle of the icon window: for 40 by 32 the side
    // is 32 and the square begins 4 pixels in.
    const int side = std::min(i.width, i.height);
    const int left = i.x + (i.width - side) / 2;
    const int top = i.y + (i.height - side) / 2;
    std::vector<std::uint32_t> colours;
    // Quarters of the side, so each point is the middle of a quadrant, far from the edges where
    // scaling mixes colours: a side of 32 is read at 8 and 24 both ways.
    for (auto [dx, dy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
        std::vector<std::uint32_t> p =
            screen_pixels(x, left + dx * side / 4, top + dy * side / 4, 1, 1);
        colours.push_back(p.empty() ? 0xdeadbeefU : p[0]);
    }
    return colours;
}

// 1 means an icon of one flat colour, 0 that nothing could be read.
std::size_t colour_count(xclient &x, const icon &i) {
    std::vector<std::uint32_t> p = screen_pixels(x, i.x, i.y, i.width, i.height);
    return std::set<std::uint32_t>(p.begin(), p.end()).size();
}

// No mask here, unlike rgb_text: the value quadrant_colours gives for an unread pixel stays
// visible, with eight digits.
std::string colour_text(std::uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", rgb);
    return text;
}

// ---- Input -----------------------------------------------------------------------

bool move_to(desktop &d, int x, int y) {
    // xdotool's --sync waits for a motion, and there is none to where it is.
    auto at = owned(xcb_query_pointer_reply(d.x.c, xcb_query_pointer(d.x.c, d.x.root), nullptr));
    if (at && at->root_x == x && at->root_y == y)
        return true;
    return d.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}).status == 0;
}

bool click_at(desktop &d, int x, int y, int button) {
    // No click when the move fails, since it would land on whatever is under the pointer.
    return move_to(d, x, y) && d.xdotool({"click", std::to_string(button)}).status == 0;
}

// Clicks the middle of the place the icon had when it was read; look it up shortly before, as
// docking or undocking moves the others.
bool click_icon(desktop &d, const icon &i, int button) {
    return click_at(d, i.x + i.width / 2, i.y + i.height / 2, button);
}

bool move_away(desktop &d) { return move_to(d, 630, 470); }

bool keys(desktop &d, const std::vector<std::string> &names) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), names.begin(), names.end());
    return d.xdotool(args).status == 0;
}

// The property being there is what counts, not its value. Without a launcher the answer is false.
bool picking(xclient &x) {
    std::optional<icon> launcher = icon_of(x, 0);
    return launcher && x.values(launcher->window, "_STOWIN_TRAY_PICKING").has_value();
}

// ---- Menu and tooltip ------------------------------------------------------------

std::optional<popup> find_popup(xclient &x, const std::string &instance) {
    // Popups are looked for among the children of the root only: override-redirect windows are
    // left alone by the manager and so are not put into a frame.
    std::vector<xcb_window_t> kids = x.children(x.root);
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    for (xcb_window_t w : kids)
        attrs.push_back(xcb_get_window_attributes(x.c, w));
    std::vector<xcb_window_t> candidates;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        auto a = owned(xcb_get_window_attributes_reply(x.c, attrs[i], nullptr));
        // Sorts out most windows with one batch of requests, so that the class is asked only of
        // the few that can be a popup.
        if (a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE)
            candidates.push_back(kids[i]);
    }
    for (xcb_window_t w : candidates) {
        std::optional<std::string> cls = x.text(w, "WM_CLASS");
        // WM_CLASS is two texts, each ended by a NUL. The NULs are added as single characters,
        // because a literal with a NUL inside would be cut off there.
        if (!cls || cls->compare(0, std::string::npos, instance + '\0' + "Stowin-tray" + '\0') != 0)
            continue;
        auto g = owned(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w), nullptr));
        if (!g)
            continue;
        // The place is relative to the parent, which is the root here, so these are screen
        // coordinates.
        return popup{w, g->x, g->y, g->width, g->height};
    }
    return std::nullopt;
}

std::optional<popup> menu(xclient &x) { return find_popup(x, "stowin-tray-menu"); }

std::optional<std::vector<long>> menu_rows(xclient &x) {
    std::optional<popup> m = menu(x);
    if (!m)
        return std::nullopt;
    return x.values(m->window, "_STOWIN_TRAY_MENU");
}

std::optional<std::string> tooltip(xclient &x) {
    std::optional<popup> t = find_popup(x, "stowin-tray-tooltip");
    if (!t)
        return std::nullopt;
    return x.text(t->window, "_NET_WM_NAME");
}

// ---- The desktop of a test -------------------------------------------------------

tray_desktop::tray_desktop(const std::string &manager_name)
    : d(std::make_unique<desktop>(manager(manager_name))) {
    // Cleared here and again in the destructor, so that no test starts with the history of
    // another.
    fs::remove(history_path);
    EXPECT_TRUE(d->wait_manager()) << manager_name << " never took the root";
}

// A row with a manager runs under that one, the others under openbox. start_host later compares
// the manager by address, so it must be given the same row object.
tray_desktop::tray_desktop(const host_row &row)
    : d(std::make_unique<desktop>(row.manager ? *row.manager : manager("openbox"))) {
    fs::remove(history_path);
    EXPECT_TRUE(d->wait_manager()) << d->row.name << " never took the root";
}

// The order matters: stowin-tray goes first, then the host, and the desktop last, because
// kill_host still asks its X server about the selection.
tray_desktop::~tray_desktop() {
    if (tray)
        kill_now(*tray);
    kill_host();
    d.reset();
    fs::remove(history_path);
}

bool tray_desktop::start_host(const host_row &row) {
    if (row.manager) {
        // Started with the desktop, as its manager.
        newest_first = row.newest_first;
        // Nothing is started: the tray came up with the manager. The addresses are equal only if
        // this desktop was made from this very row.
        return &d->row == &*row.manager && wait_tray(d->x);
    }
    if (row.composited) {
        // The compositor must own its selection before the host starts, since a host may look for
        // it only then when it chooses the visual for its icons.
        if ((compositor_pid = d->start({"xcompmgr"}, "compositor.log")) <= 0)
            return false;
        xclient &x = d->x;
        if (!eventually([&] {
                auto r = owned(xcb_get_selection_owner_reply(
                    x.c, xcb_get_selection_owner(x.c, x.atom("_NET_WM_CM_S0")), nullptr));
                return r && r->owner != 0;
            }))
            return false;
    }
    // Qualified, because inside the class the plain name means this member.
    host_pid = tray::start_host(*d, row);
    return host_pid > 0 && wait_tray(d->x);
}

// Does nothing when no host was started or it was already ended, so the destructor may call it
// after a test has done so.
void tray_desktop::kill_host() {
    if (host_pid <= 0)
        return;
    desktop::end(host_pid);
    // Set back before the wait. The wait itself matters to the next start_host: with the old owner
    // still there, wait_tray would succeed before the new host is up.
    host_pid = -1;
    // The server lets go of its selection once its connection is gone.
    EXPECT_TRUE(eventually([&] { return tray_owner(d->x) == 0; })) << "the tray outlived its host";
}

bool tray_desktop::start_tray(const std::vector<std::string> &args) {
    // Takes the place of the earlier program without ending it, so kill that one first. A pid says
    // only that the process exists; open goes on to wait for the launcher.
    tray = tray::start_tray(display(), args);
    return tray->c.pid > 0;
}

std::string tray_desktop::state() {
    std::ostringstream text;
    // Signal 0 sends nothing and only asks whether the pid is there.
    text << "host " << (host_pid > 0 ? (kill(host_pid, 0) == 0 ? "running" : "gone") : "none")
         << ", tray owner " << hex(tray_owner(x())) << ", stowin-tray "
         << (!tray          ? "not started"
             : ended(*tray) ? "ended " + std::to_string(tray->status)
                            : "running")
         << "\n";
    // Takes the windows from walk, not from icons, so that one that is unmapped or never docked
    // shows up in the report.
    for (const found_window &f : walk(x())) {
        auto a = owned(xcb_get_window_attributes_reply(
            x().c, xcb_get_window_attributes(x().c, f.window), nullptr));
        text << "icon window " << hex(f.window) << " for "
             << hex(static_cast<unsigned long>(f.target)) << " in " << hex(f.parent)
             << ", map state " << (a ? int(a->map_state) : -1) << "\n";
    }
    if (tray)
        text << "stowin-tray's errors:\n" << errors(*tray);
    std::ifstream log(d->home / "host.log");
    text << "host.log:\n" << log.rdbuf();
    return text.str();
}

void TrayTest::open(const std::string &host_name, bool with_tray) {
    open(host(host_name), with_tray);
}

// What is missing is found out before the desktop is made, so a skipped test starts nothing. From
// there the order is fixed: manager, host, stowin-tray, each waited for before the next.
void TrayTest::open(const host_row &row, bool with_tray) {
    const std::string &host_name = row.name;
    if (!host_installed(row))
        GTEST_SKIP() << host_name << " is not installed";
    if (row.composited && !installed(manager_row{"xcompmgr", {"xcompmgr"}, false, false}))
        GTEST_SKIP() << "xcompmgr is not installed";
    if (!row.manager && !installed(manager("openbox")))
        GTEST_SKIP() << "openbox is not installed";
    t = std::make_unique<tray_desktop>(row);
    ASSERT_TRUE(t->start_host(row)) << host_name << " never took the tray selection";
    if (with_tray) {
        ASSERT_TRUE(t->start_tray());
        // With no targets the launcher alone must show, so each test begins from a tray without
        // hidden windows.
        ASSERT_TRUE(eventually_icons(t->x(), {}));
    }
}

// Runs after a skipped or failed test too, when `t` may still be null; the reset then does
// nothing.
void TrayTest::TearDown() { t.reset(); }

} // namespace tray
