// SPDX-License-Identifier: MIT
// Real window managers: the table of those the tests run, the desktop that
// starts one on an Xvfb of its own, and the probe that says it is ready.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "harness.h"
#include "x_client.h"
#include "xvfb.h"

namespace harness {

struct manager_row {
    std::string name;
    std::vector<std::string> command; // empty: no manager at all
    bool sets_check;                  // sets _NET_SUPPORTING_WM_CHECK
    bool frames;                      // reparents clients into frames
    bool minimizes = true;            // honours a client's request to be iconified
    std::string program = {};         // on PATH, where it is not the row's name
};

const std::vector<manager_row> &managers();
// The row of that name; a name the table lacks throws.
const manager_row &manager(const std::string &name);
// The manager's program, named as its row unless the row names it, is on
// PATH (no manager needs none). A row whose manager is missing skips, and ctest shows the program
// as skipped.
bool installed(const manager_row &row);

inline const std::string &manager_of(const std::string &name) { return name; }

// A test of one manager's row, named by manager_of(its parameter): skipped,
// with the reason, where that manager is not installed.
template <class Param> class ManagerRow : public ::testing::TestWithParam<Param> {
public:
    void SetUp() override {
        const std::string &name = manager_of(this->GetParam());
        if (!installed(manager(name)))
            GTEST_SKIP() << name << " is not installed";
    }
};

// One Xvfb with a manager on it (or none) and the clients opened there. The
// manager and clients get a scratch HOME and XDG directories, so that none
// reads or writes the user's own configuration, and a session of their
// own, so that each ends with whatever it started.
class desktop {
public:
    const manager_row &row;
    testx::server server;
    xclient x; // the test's own connection
    std::filesystem::path home;

    explicit desktop(const manager_row &r);
    ~desktop();
    desktop(const desktop &) = delete;
    desktop &operator=(const desktop &) = delete;

    run_options on() const { return harness::on(server.display); }
    result stowin(const std::vector<std::string> &args) const {
        return harness::stowin(args, server.display);
    }
    result tool(const std::vector<std::string> &argv) const { return run(argv, on()); }

    // The manager has taken the root: it redirects the root's substructure,
    // has named its EWMH check window when it sets one at all, and manages
    // what is mapped.
    bool wait_manager();
    // The manager has caught up with every request made before now: it
    // works through them in order, so once it has a fresh probe window on
    // screen, managed, it is done with the earlier ones too. Nothing to
    // wait for without a manager.
    bool probe(double seconds = 30);
    // A round trip through the manager, twice.
    bool settle();

    // The manager, and whatever it runs in its session (its bus), stopped
    // and then let go on, as a manager that hangs for a while: each waits
    // until every process of that session is stopped, or none is.
    bool stop_manager();
    bool continue_manager();

    void open(const std::vector<std::string> &argv) { clients.push_back(start(argv, "")); }

    // The one window with exactly this title, once it is managed; 0 when
    // that never comes.
    xcb_window_t wait_managed(const std::string &title);
    bool managed(xcb_window_t w);
    bool gone(xcb_window_t w);
    // Mapped, with WM_STATE Normal under a manager, and in _NET_CLIENT_LIST
    // under those here that set the EWMH check, since they all keep one.
    bool managed_now(xcb_window_t w);

    // Found as xdotool sees a visible window: mapped, and all its ancestors.
    bool xdotool_finds_visible(const std::string &title, xcb_window_t w) const;
    result xdotool(const std::vector<std::string> &args) const;

    // A program started in the desktop's scratch home and a session of its
    // own, its output appended to `log` there (clients.log when empty);
    // end() kills that session and reaps the program.
    pid_t start(const std::vector<std::string> &argv, const std::string &log);
    static void end(pid_t pid);

private:
    pid_t manager_pid = -1;
    std::vector<pid_t> clients;
    xcb_window_t barrier = 0; // never mapped, so never managed
    unsigned int barrier_resizes = 0;
};

// A test of one manager's row on a desktop of its own, made afresh with no
// history and its manager ready: skipped where that manager is not installed.
template <class Param> class OwnDesktop : public ManagerRow<Param> {
public:
    std::unique_ptr<desktop> own;

    void SetUp() override {
        ManagerRow<Param>::SetUp();
        if (this->IsSkipped())
            return;
        const std::string &name = manager_of(this->GetParam());
        std::filesystem::remove(history_path);
        own = std::make_unique<desktop>(manager(name));
        ASSERT_TRUE(own->wait_manager()) << name << " never took the root";
    }

    void TearDown() override {
        own.reset();
        std::filesystem::remove(history_path);
    }

    // An xlogo with this title, once managed; 0 when it never is.
    xcb_window_t logo(const std::string &title) {
        own->open({"xlogo", "-geometry", "100x100+50+50", "-title", title});
        return own->wait_managed(title);
    }
};

} // namespace harness
