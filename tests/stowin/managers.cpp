// SPDX-License-Identifier: MIT
#include "managers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "eventually.h"

namespace fs = std::filesystem;

namespace harness {
namespace {

// i3 reads its configuration from the scratch home: one that starts no bar.
const char *const i3_with_a_bare_config =
    "mkdir -p \"$HOME/.config/i3\" && "
    "printf '# i3 config file (v4)\\nfont pango:monospace 8\\n' >\"$HOME/.config/i3/config\" && "
    "exec i3";

// The same for the four below: a scratch configuration in the scratch home,
// so that each starts quietly, with no bar or panel, and keeps EWMH desktops.
// ctwm places a window without a position at random rather than by hand.
const char *const ctwm_with_four_workspaces =
    "printf 'WorkSpaces { \"one\" \"two\" \"three\" \"four\" }\\nRandomPlacement\\n"
    "NoGrabServer\\n' >\"$HOME/.ctwmrc\" && exec ctwm -W";
// Without an autostart of its own it runs the system's, which starts a panel.
const char *const herbstluftwm_with_no_autostart =
    "mkdir -p \"$XDG_CONFIG_HOME/herbstluftwm\" && "
    "printf '#!/bin/sh\\n' >\"$XDG_CONFIG_HOME/herbstluftwm/autostart\" && "
    "chmod +x \"$XDG_CONFIG_HOME/herbstluftwm/autostart\" && exec herbstluftwm";
const char *const spectrwm_with_no_bar =
    "printf 'bar_enabled = 0\\n' >\"$HOME/.spectrwm.conf\" && exec spectrwm";

// Every window at or under `w` named `title`, in _NET_WM_NAME or WM_NAME,
// walked through the test's own connection: a window that goes meanwhile
// only drops out of the walk.
void named_windows(xclient &x, xcb_window_t w, const std::string &title,
                   std::vector<xcb_window_t> &found) {
    if (x.text(w, "_NET_WM_NAME") == title || x.text(w, "WM_NAME") == title)
        found.push_back(w);
    for (xcb_window_t child : x.children(w))
        named_windows(x, child, title, found);
}

} // namespace

const std::vector<manager_row> &managers() {
    static const std::vector<manager_row> rows = {
        {"none", {}, false, false, false},
        {"dwm", {"dwm"}, true, false, false},
        {"openbox", {"openbox"}, true, true},
        {"twm", {"twm"}, false, true},
        {"fluxbox", {"fluxbox"}, true, true},
        {"icewm", {"icewm"}, true, true},
        // A bus of its own, inside the test's process group: with none,
        // xfwm4 and awesome start one that outlives the test.
        {"xfwm4", {"dbus-run-session", "xfwm4"}, true, true},
        // Keeps a minimized client mapped, Iconic.
        {"mutter", {"dbus-run-session", "mutter", "--x11", "--replace"}, true, true},
        // Its compositing would only load the machine.
        {"kwin_x11", {"env", "KWIN_COMPOSE=N", "dbus-run-session", "kwin_x11"}, true, true},
        {"i3", {"sh", "-c", i3_with_a_bare_config}, true, true, false},
        // Leaves _NET_WM_STATE_HIDDEN on a client it lets go of.
        {"awesome", {"dbus-run-session", "awesome"}, true, true},
        // Unmaps the frames of clients on a desktop out of view, and
        // ignores their unmaps and maps there.
        {"jwm", {"jwm"}, true, true},
        // One desktop, yet _NET_WM_DESKTOP 1 on every client; keeps a
        // minimized client mapped in an unmapped frame.
        {"matchbox", {"matchbox-window-manager"}, true, true, true, "matchbox-window-manager"},
        // Maps a client on the workspaces its WM_OCCUPATION names.
        {"ctwm", {"sh", "-c", ctwm_with_four_workspaces}, true, true},
        // Starts with one tag; takes a _NET_WM_DESKTOP request only from a
        // pager, and keeps a minimized client until it is mapped again.
        {"herbstluftwm", {"sh", "-c", herbstluftwm_with_no_autostart}, true, true},
        // Ignores WM_CHANGE_STATE: it minimizes on _NET_WM_STATE_HIDDEN.
        {"spectrwm", {"sh", "-c", spectrwm_with_no_bar}, true, true, false},
    };
    return rows;
}

const manager_row &manager(const std::string &name) {
    for (const auto &row : managers())
        if (row.name == name)
            return row;
    throw std::runtime_error("no manager row " + name);
}

bool installed(const manager_row &row) {
    if (row.command.empty())
        return true;
    const std::string &program = row.program.empty() ? row.name : row.program;
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

desktop::desktop(const manager_row &r) : row(r), server(testx::start_server()), x(server.display) {
    char dir[] = "/tmp/stowin-desktop-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    home = dir;
    for (const char *sub : {".config", ".local/share", ".cache", ".local/state", "run"})
        fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    // The session bus listens in the scratch home, and goes with it: the
    // system's session setup puts its socket in /tmp, where a manager ended
    // with SIGKILL would leave it.
    std::ofstream(home / "session-bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <keep_umask/>\n"
           "  <listen>unix:dir="
        << (home / "run").string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <standard_session_servicedirs/>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    if (!x.ok())
        throw std::runtime_error("cannot open " + server.display);
    if (!row.command.empty() && installed(row))
        manager_pid = start(row.command, "manager.log");
}

desktop::~desktop() {
    for (pid_t pid : clients)
        end(pid);
    if (manager_pid > 0)
        end(manager_pid);
    testx::stop_server(server);
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

bool desktop::wait_manager() {
    if (row.command.empty())
        return true;
    bool took_root = eventually([&] {
        if (!x.redirected())
            return false;
        if (!row.sets_check)
            return true;
        property check = x.get(x.root, x.atom("_NET_SUPPORTING_WM_CHECK"));
        return check.type == XCB_ATOM_WINDOW && check.format == 32 && check.bytes.size() >= 4;
    });
    if (!took_root)
        return false;
    // Some managers (openbox) take the root before they handle map
    // requests, and drop one that comes in between: a probe shows when
    // they are ready.
    for (int attempt = 0; attempt < 30; ++attempt)
        if (probe(3))
            return settle();
    return false;
}

bool desktop::probe(double seconds) {
    if (row.command.empty())
        return true;
    xcb_window_t w = x.create({.x = 600, .y = 400, .width = 10, .height = 10, .placed = true});
    // On screen, frame and all: some managers map frames in a later pass
    // of their own, after the clients inside them.
    bool managed = eventually([&] { return managed_now(w); }, seconds);
    x.destroy(w);
    x.sync();
    return managed;
}

// It handles its events in order, and passes a configure request for a
// window it does not manage on to the server, so once that window has its
// new size it has handled all that came before. Twice, so that what that
// handling set off (a frame unmapped, the focus moved) has been handled too.
bool desktop::settle() {
    if (barrier == 0)
        barrier = x.create({.mapped = false, .width = 10, .height = 10});
    for (int round = 0; round < 2; ++round) {
        unsigned int width = ++barrier_resizes % 2 == 0 ? 10 : 11;
        x.resize(barrier, width, 10);
        x.sync();
        if (!eventually([&] { return x.width(barrier) == static_cast<int>(width); }))
            return false;
    }
    return true;
}

namespace {

// The processes of a process group, each with its state letter from
// /proc (T when stopped).
std::vector<char> group_states(pid_t group) {
    std::vector<char> states;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator("/proc", ignored)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // The name in parentheses may hold spaces: the fields follow the last ')'.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        if (fields >> state >> parent >> pgrp && pgrp == group)
            states.push_back(state);
    }
    return states;
}

} // namespace

// The whole session's group: a manager run through dbus-run-session is a
// child of the process started, and one run through "sh -c exec" is that
// process itself.
bool desktop::stop_manager() {
    if (manager_pid <= 0 || kill(-manager_pid, SIGSTOP) != 0)
        return false;
    return eventually([&] {
        std::vector<char> states = group_states(manager_pid);
        return !states.empty() && std::all_of(states.begin(), states.end(),
                                              [](char s) { return s == 'T' || s == 'Z'; });
    });
}

bool desktop::continue_manager() {
    if (manager_pid <= 0 || kill(-manager_pid, SIGCONT) != 0)
        return false;
    return eventually([&] {
        std::vector<char> states = group_states(manager_pid);
        return std::none_of(states.begin(), states.end(), [](char s) { return s == 'T'; });
    });
}

// Asked of the server directly, so that windows the manager makes and
// destroys meanwhile do not spoil the search.
xcb_window_t desktop::wait_managed(const std::string &title) {
    std::vector<xcb_window_t> found;
    bool one = eventually(
        [&] {
            found.clear();
            named_windows(x, x.root, title, found);
            // Met twice if a manager reparented it while the walk went on.
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            return found.size() == 1 && managed_now(found[0]);
        },
        15);
    std::string ids;
    for (xcb_window_t w : found)
        ids += " " + hex(w);
    EXPECT_TRUE(one) << title << " never managed, or not alone; windows so named:" << ids;
    return one ? found[0] : 0;
}

bool desktop::managed(xcb_window_t w) {
    return eventually([&] { return managed_now(w); }) && settle();
}

bool desktop::gone(xcb_window_t w) {
    return eventually([&] { return !x.viewable(w); }, 5) && settle();
}

bool desktop::managed_now(xcb_window_t w) {
    if (!x.viewable(w))
        return false;
    if (row.command.empty())
        return true;
    if (x.wm_state(w) != normal_state)
        return false;
    if (!row.sets_check)
        return true;
    auto list = x.values(x.root, "_NET_CLIENT_LIST");
    return list && std::find(list->begin(), list->end(), static_cast<long>(w)) != list->end();
}

bool desktop::xdotool_finds_visible(const std::string &title, xcb_window_t w) const {
    result r = xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    return r.status == 0 && r.out == std::to_string(w) + "\n";
}

// xdotool walks the tree with the default error handler, so a window
// destroyed under it ends the run: such a run is made again.
result desktop::xdotool(const std::vector<std::string> &args) const {
    std::vector<std::string> argv{"timeout", "15", "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    result r;
    for (int attempt = 0; attempt < 20; ++attempt) {
        r = tool(argv);
        bool vanished = r.err.find("X Error of failed request") != std::string::npos &&
                        (r.err.find("BadWindow") != std::string::npos ||
                         r.err.find("BadMatch") != std::string::npos ||
                         r.err.find("BadDrawable") != std::string::npos);
        if (r.status == 0 || !vanished)
            break;
    }
    return r;
}

// Its output goes to a file in the scratch home: a manager's chatter must
// neither fill a pipe nor reach the test log.
pid_t desktop::start(const std::vector<std::string> &argv, const std::string &log) {
    // A session of its own, so that it ends with whatever it started (a
    // session bus, the services the bus started).
    std::vector<std::string> full{"setsid",
                                  "env",
                                  "HOME=" + home.string(),
                                  "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                  "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                  "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                  "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "sh",
                                  "-c",
                                  "exec \"$0\" \"$@\" >>\"$HOME/" +
                                      (log.empty() ? std::string("clients.log") : log) + "\" 2>&1"};
    for (const std::string &word : argv) {
        full.push_back(word);
        if (word == "dbus-run-session")
            full.push_back("--config-file=" + (home / "session-bus.conf").string());
    }
    child c = spawn(full, on());
    close(c.out);
    close(c.err);
    return c.pid;
}

// SIGKILL: fluxbox can deadlock in its own SIGTERM handler.
void desktop::end(pid_t pid) {
    kill(-pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace harness
