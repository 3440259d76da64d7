// SPDX-License-Identifier: MIT
// stowin never loses a window it hid: killed or failed at any system call,
// overlapped by another run, blocked by someone else's lock, handed an id
// that has come to name another window, run on another server or by another
// user, left without answers by its server, or faced with a huge mark. Runs
// the built binary under strace against real windows on Xvfb and checks the
// map states and the file.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "eventually.h"
#include "harness.h"
#include "messages.h"
#include "traced.h"
#include "x_client.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

// ---- Running stowin -------------------------------------------------------

// The file, socket and descriptor calls a run makes, in order. The start of
// the program and the loader's mappings are left out: no kill there can
// matter, and a sanitized build makes thousands.
std::vector<call> trace_program(const std::vector<std::string> &program,
                                const run_options &options, const fs::path &work) {
    const std::string log = (work / "trace").string();
    result r = run(traced_program({"-y", "-e", "trace=%file,%desc,%network", "-o", log}, program),
                   options);
    std::vector<call> calls;
    for (call &c : parse_trace(read_file(log)))
        if (c.name != "execve" && c.name != "mmap")
            calls.push_back(c);
    EXPECT_FALSE(calls.empty()) << r.err;
    return calls;
}

std::vector<call> trace_run(const std::vector<std::string> &args, const std::string &display,
                            const fs::path &work) {
    return trace_program(stowin_argv(args), on(display), work);
}

// ---- The history file ------------------------------------------------------

struct parsed_history {
    std::vector<unsigned long> ids;
    std::vector<std::string> faults;
};

// Strictly as the tool writes it: lowercase hex, one id a line, each line whole.
parsed_history parse_strictly(const std::string &text) {
    parsed_history h;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (end == std::string::npos || line.empty() || line.size() > 16 ||
            line.find_first_not_of("0123456789abcdef") != std::string::npos) {
            h.faults.push_back("malformed line '" + line + "'");
        } else {
            h.ids.push_back(std::stoul(line, nullptr, 16));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return h;
}

// Files a rewrite left beside the history.
std::vector<fs::path> leftovers() {
    std::vector<fs::path> found;
    const fs::path path(history_path);
    const std::string prefix = path.filename().string();
    for (const auto &entry : fs::directory_iterator(path.parent_path())) {
        std::string name = entry.path().filename().string();
        if (name != prefix && name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// The files a run left beside the history that are still there once a
// change, which always rewrites it, has run after it: a killed run may
// leave one for the next change to remove, and no more.
std::vector<std::string> left_behind(const std::string &display) {
    if (leftovers().empty())
        return {};
    stowin({"clear"}, display);
    std::vector<std::string> left;
    for (const fs::path &p : leftovers())
        left.push_back(p.filename().string() + " left behind");
    return left;
}

// ---- Three windows hidden through the tool, two mapped ------------------------

// Windows 0-2 hidden by the tool, 3 and 4 mapped. Reset puts the windows,
// their markers and the file back as the tool left them.
struct three_hidden {
    xclient &x;
    std::vector<xcb_window_t> w;
    std::string file;
    std::vector<property> markers;
    static constexpr std::size_t hidden = 3;

    explicit three_hidden(xclient &client, const std::string &display) : x(client) {
        for (int i = 0; i < 5; ++i)
            w.push_back(x.window("w" + std::to_string(i), true));
        fs::remove(history_path);
        for (std::size_t i = 0; i < hidden; ++i) {
            result r = stowin({"hide", hex(w[i])}, display);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        file = read_file(history_path);
        for (xcb_window_t id : w)
            markers.push_back(x.get(id, x.marker_atom()));
    }

    void reset() {
        for (const fs::path &p : leftovers())
            fs::remove(p);
        fs::remove(history_path);
        write_file(history_path, file);
        for (std::size_t i = 0; i < w.size(); ++i) {
            x.put(w[i], x.marker_atom(), markers[i]);
            if (i < hidden)
                x.unmap(w[i]);
            else
                x.map(w[i]);
        }
        x.sync();
    }

    int state_before(std::size_t i) const {
        return i < hidden ? XCB_MAP_STATE_UNMAPPED : XCB_MAP_STATE_VIEWABLE;
    }

    // What is wrong with the windows and the file now, after the runs that printed `outputs`.
    std::vector<std::string> broken(const std::vector<std::string> &outputs) {
        std::vector<std::string> faults;
        parsed_history h = parse_strictly(read_file(history_path));
        faults = h.faults;
        std::set<unsigned long> recorded;
        for (unsigned long id : h.ids) {
            if (!recorded.insert(id).second)
                faults.push_back("duplicate " + hex(id));
            if (std::find(w.begin(), w.end(), id) == w.end())
                faults.push_back("stray id " + hex(id));
        }
        std::vector<int> states = x.map_states(w);
        for (std::size_t i = 0; i < w.size(); ++i) {
            bool unmapped = states[i] == XCB_MAP_STATE_UNMAPPED;
            if (unmapped && recorded.count(w[i]) == 0)
                faults.push_back(hex(w[i]) + " unmapped but not recorded");
            for (const std::string &out : outputs) {
                if (out.find(message(w[i], added)) != std::string::npos && !unmapped)
                    faults.push_back(hex(w[i]) + " reported hidden, still mapped");
                if (out.find(message(w[i], removed)) != std::string::npos &&
                    states[i] != XCB_MAP_STATE_VIEWABLE)
                    faults.push_back(hex(w[i]) + " reported shown, not mapped");
            }
        }
        return faults;
    }
};

std::string joined(const std::vector<std::string> &parts) {
    std::string text;
    for (const std::string &p : parts)
        text += (text.empty() ? "" : "; ") + p;
    return text;
}

class Faults : public ::testing::Test {
public:
    std::unique_ptr<xclient> x;
    fs::path work;
    const std::string &display = testx::xvfb_display();

    void SetUp() override {
        ASSERT_EQ(access(strace_bin, X_OK), 0) << "these tests need strace";
        x = std::make_unique<xclient>(display);
        ASSERT_TRUE(x->ok());
        ASSERT_GT(x->clients(), 0) << "the server lacks the X-Resource extension";
        char dir[] = "/tmp/stowin-faults-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work = dir;
    }

    void TearDown() override {
        for (const fs::path &p : leftovers())
            fs::remove(p);
        fs::remove(history_path);
        fs::remove_all(work);
        x.reset(); // its windows go with it
    }
};

// The arguments of a run on the three hidden and two mapped windows.
std::vector<std::string> hide3(const three_hidden &d) { return {"hide", hex(d.w[3])}; }
std::vector<std::string> hide4(const three_hidden &d) { return {"hide", hex(d.w[4])}; }
std::vector<std::string> show1(const three_hidden &d) { return {"show", hex(d.w[1])}; }
std::vector<std::string> restore(const three_hidden &) { return {"restore"}; }
std::vector<std::string> list(const three_hidden &) { return {"list"}; }

// The commands whose every step is put to the test, on fresh windows.
struct command_case {
    const char *label;
    std::vector<std::string> (*args)(const three_hidden &);
};

const command_case commands[] = {
    {"hide", hide3},
    {"show", show1},
    {"restore", restore},
};

// ---- A kill or an I/O error at every call ---------------------------------------

TEST_F(Faults, AKillOrAnIoErrorAtAnyCallLosesNoWindow) {
    three_hidden d(*x, display);
    ASSERT_EQ(parse_strictly(d.file).ids.size(), 3U) << d.file;
    std::vector<std::string> table;
    int runs = 0;
    auto started = std::chrono::steady_clock::now();

    for (const command_case &command : commands) {
        const std::vector<std::string> args = command.args(d);
        d.reset();
        // Each call of each name, from the first to as many as the run made.
        std::vector<call> calls = trace_run(args, display, work);

        auto attempt = [&](const char *label, const std::string &fault, const call &c) {
            d.reset();
            int before = x->clients();
            const std::string injection = c.name + ":" + fault + ":when=" + std::to_string(c.nth);
            result r = run(
                traced({"-o", "/dev/null", "-e", "trace=" + c.name, "-e", "inject=" + injection}, args),
                on(display));
            ++runs;
            std::vector<std::string> faults;
            if (!x->settle(before))
                faults.push_back("its connection outlived it");
            for (const std::string &f : d.broken({r.out}))
                faults.push_back(f);
            for (const std::string &f : left_behind(display))
                faults.push_back(f);
            if (!faults.empty())
                table.push_back(std::string(command.label) + "\t" + label + "\t" +
                                c.name + ":" + std::to_string(c.nth) + "\t" + joined(faults) +
                                "\n\t\t\t" + c.text.substr(0, 110));
        };
        for (const call &c : calls)
            attempt("kill", "signal=SIGKILL", c);
        for (const call &c : calls)
            if (!c.socket)
                attempt("EIO", "error=EIO", c);
    }

    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf("%d faulted runs in %.1f s\n", runs, seconds.count());
    EXPECT_TRUE(table.empty()) << table.size() << " of " << runs
                               << " faulted runs broke the history:\n"
                               << "command\tfault\tcall\twhat broke\n"
                               << rows(table);
}

// A run ended by a hangup or a termination, as a closed terminal or the end
// of a session sends them, while its change is staged and not yet
// committed: stopped as it locks the staged file, or at its last call before
// the rename that puts it in place, signalled, then let go.
TEST_F(Faults, ARunEndedWhileItsChangeIsStagedLeavesNoFileBehind) {
    three_hidden d(*x, display);
    const std::string beside = "<" + fs::path(history_path).parent_path().string() + "/";
    const std::string log = (work / "stopped").string();
    std::vector<std::string> table;

    for (const command_case &command : commands) {
        const std::vector<std::string> args = command.args(d);
        d.reset();
        std::vector<call> calls = trace_run(args, display, work);
        // A signal sent at a call's entry is acted on once the call is done.
        std::vector<call> stops;
        for (std::size_t i = 1; i < calls.size(); ++i) {
            const call &c = calls[i];
            if (c.name == "flock" && c.text.find(beside) != std::string::npos &&
                c.text.find("<" + history_path + ">") == std::string::npos)
                stops.push_back(c);
            if (c.name.rfind("rename", 0) == 0)
                stops.push_back(calls[i - 1]);
        }
        EXPECT_EQ(stops.size(), 2U) << command.label << " did not stage and commit once";
        for (const call &stop : stops) {
            for (int sig : {SIGTERM, SIGHUP}) {
                d.reset();
                fs::remove(log);
                const std::string inject = stop.name + ":signal=SIGSTOP:when=" +
                                           std::to_string(stop.nth);
                child held = spawn(
                    traced({"-o", log, "-e", "trace=" + stop.name, "-e", "inject=" + inject}, args),
                    on(display));
                pid_t pid = -1;
                bool stopped = eventually([&] { return (pid = stopped_in(read_file(log))) > 0; });
                if (stopped) {
                    kill(pid, sig);
                    kill(pid, SIGCONT);
                }
                result r = collect(held);
                std::vector<std::string> faults;
                if (!stopped)
                    faults.push_back("never stopped");
                if (r.status != 128 + sig)
                    faults.push_back("ended with " + std::to_string(r.status) + ": " + r.err);
                for (const std::string &f : d.broken({r.out}))
                    faults.push_back(f);
                for (const std::string &f : left_behind(display))
                    faults.push_back(f);
                if (!faults.empty())
                    table.push_back(std::string(command.label) + "\t" + stop.name + ":" +
                                    std::to_string(stop.nth) + "\t" + strsignal(sig) + "\t" +
                                    joined(faults));
            }
        }
    }
    EXPECT_TRUE(table.empty()) << "command\tat\tsignal\twhat broke\n" << rows(table);
}

// What sits at the staged file's fixed name and is not what a killed run
// left there, a file of our own with no other link and no live lock, is
// neither followed nor removed: the change takes another name.
TEST_F(Faults, WhatIsNotADeadStagedFileKeepsItsPlaceAndTheChangeGoesThrough) {
    const std::string name = history_path + ".new";
    const std::string victim = (work / "victim").string();
    struct found_case {
        const char *what;
        const char *command; // $1 the name, $2 a file of our own
        bool locked;         // then held locked by the test meanwhile
    };
    const found_case cases[] = {
        {"a symbolic link", "ln -s \"$2\" \"$1\"", false},
        {"a hard link", "ln \"$2\" \"$1\"", false},
        {"a directory", "mkdir \"$1\"", false},
        {"a FIFO", "mkfifo \"$1\"", false},
        {"a file a live process holds locked", "echo abc >\"$1\"", true},
    };
    std::vector<std::string> table;
    for (const found_case &c : cases) {
        write_file(victim, "abc\n");
        fs::remove(history_path);
        ASSERT_EQ(run({"sh", "-c", c.command, "sh", name, victim}, {}).status, 0) << c.what;
        int held = c.locked ? open(name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.locked) {
            ASSERT_EQ(flock(held, LOCK_EX), 0) << c.what;
        }
        const fs::file_type kind = fs::symlink_status(name).type();
        const xcb_window_t w = x->window("w", true);
        result r = stowin({"hide", hex(w)}, display);

        std::vector<std::string> faults;
        if (r.status != 0 || r.out != message(w, added) || !r.err.empty())
            faults.push_back("exited " + std::to_string(r.status) + ": " + r.out + r.err);
        if (read_file(history_path) != bare_hex(w) + "\n")
            faults.push_back("not recorded");
        if (fs::symlink_status(name).type() != kind ||
            (kind == fs::file_type::regular && read_file(name) != "abc\n"))
            faults.push_back("not left as it was");
        if (read_file(victim) != "abc\n")
            faults.push_back("the linked file changed");
        for (const fs::path &p : leftovers())
            if (p != name)
                faults.push_back(p.filename().string() + " left behind");
        if (!faults.empty())
            table.push_back(std::string(c.what) + "\t" + joined(faults));
        if (held >= 0)
            close(held);
        fs::remove_all(name);
        x->destroy(w);
    }
    EXPECT_TRUE(table.empty()) << "found\twhat broke\n" << rows(table);
}

// Where the file system has no unnamed files, or one cannot be linked (no
// /proc, and no privilege to link a descriptor), the change is staged in a
// file named at once, and goes through.
TEST_F(Faults, AChangeGoesThroughWhereTheStagedFileCannotBeUnnamed) {
    three_hidden d(*x, display);
    const std::vector<std::string> args = hide3(d);
    d.reset();
    std::vector<call> calls = trace_run(args, display, work);
    auto unnamed = std::find_if(calls.begin(), calls.end(), [](const call &c) {
        return c.text.find("O_TMPFILE") != std::string::npos;
    });
    ASSERT_NE(unnamed, calls.end()) << "the hide staged no unnamed file";
    const std::pair<std::string, std::string> faults[] = {
        {unnamed->name, ":error=EOPNOTSUPP:when=" + std::to_string(unnamed->nth)},
        {"linkat", ":error=ENOENT"},
    };
    for (const auto &[name, fault] : faults) {
        SCOPED_TRACE(name + fault);
        d.reset();
        result r = run(traced({"-o", "/dev/null", "-e", "trace=" + name, "-e",
                               "inject=" + name + fault},
                              args),
                       on(display));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, message(d.w[3], added));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(history_path), d.file + bare_hex(d.w[3]) + "\n");
        EXPECT_EQ(joined(d.broken({r.out})), "");
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
    }
}

// ---- Overlapping runs -------------------------------------------------------------

// Waits, bounded, until the traced run has entered its `nth` call of `name`
// (strace writes a call's start out before it holds the call). False when
// the run ended first.
bool wait_for_call(const child &held, const std::string &log, const std::string &name, int nth) {
    bool entered = false;
    eventually([&] {
        int calls = 0;
        for (const call &c : parse_trace(read_file(log)))
            calls += c.name == name ? 1 : 0;
        entered = calls >= nth;
        return entered || ended(held);
    });
    return entered;
}

// The run's writes to the server: the points at which to hold it.
std::vector<call> sends_of(const std::vector<std::string> &args, const std::string &display,
                           const fs::path &work) {
    std::vector<call> sends;
    for (const call &c : trace_run(args, display, work))
        if (send_call(c))
            sends.push_back(c);
    EXPECT_FALSE(sends.empty()) << " sent nothing to the server";
    return sends;
}

// `args` run under strace, held for `delay_us` as it enters `send`, its
// calls logged to `log`.
child held_at(const call &send, const std::vector<std::string> &args, const std::string &display,
              const std::string &log, int delay_us) {
    fs::remove(log);
    return spawn(traced({"-o", log, "-e", "trace=" + send.name, "-e",
                         "inject=" + send.name + ":delay_enter=" + std::to_string(delay_us) +
                             ":when=" + std::to_string(send.nth)},
                        args),
                 on(display));
}

struct overlap_case {
    std::vector<std::string> (*held)(const three_hidden &);
    std::vector<std::string> (*other)(const three_hidden &);
};

std::string words(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

TEST_F(Faults, ARunHeldAtAnyRequestLosesNothingToAnOverlappingOne) {
    three_hidden d(*x, display);
    const overlap_case cases[] = {
        {hide3, restore}, {hide3, hide4},  {hide3, list},  {show1, restore},
        {show1, hide3},   {restore, hide3}, {restore, show1}, {restore, list},
    };
    std::vector<std::string> table;
    int runs = 0;
    auto started = std::chrono::steady_clock::now();
    const std::string log = (work / "held").string();

    for (const overlap_case &o : cases) {
        const std::vector<std::string> held_args = o.held(d);
        const std::vector<std::string> other_args = o.other(d);
        d.reset();
        std::vector<call> sends = sends_of(held_args, display, work);
        for (const call &send : sends) {
            d.reset();
            child held = held_at(send, held_args, display, log, 500000);
            bool holding = wait_for_call(held, log, send.name, send.nth);
            result other = stowin(other_args, display);
            result first = collect(held);
            ++runs;
            // The other run may rightly undo what the held one reported, so
            // only the history is held to account here.
            std::vector<std::string> faults = d.broken({});
            if (!holding)
                faults.push_back("never reached the held call");
            if (first.status != 0)
                faults.push_back("held run exited " + std::to_string(first.status) + ": " +
                                 first.err);
            if (other.status != 0)
                faults.push_back("other run exited " + std::to_string(other.status) + ": " +
                                 other.err);
            if (!faults.empty())
                table.push_back(words(held_args) + "\t" + send.name + ":" +
                                std::to_string(send.nth) + "\t" + words(other_args) + "\t" +
                                joined(faults));
        }
    }

    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf("%d overlapped runs in %.1f s\n", runs, seconds.count());
    EXPECT_TRUE(table.empty()) << table.size() << " of " << runs << " overlaps went wrong:\n"
                               << "held\tat\twhile\twhat broke\n"
                               << rows(table);
}

// The history deleted while `show` is held at each of its requests, and a
// `hide` of the same window run meanwhile: whichever goes first, the window
// is on screen afterwards, or hidden with its mark, so that `restore` brings
// it back. Nothing on the file can keep the two runs apart here.
TEST_F(Faults, ADeletedHistoryLetsNoOverlappingRunLoseTheWindow) {
    three_hidden d(*x, display);
    const xcb_window_t w = d.w[1];
    const std::vector<std::string> show_args = show1(d);
    const std::vector<std::string> hide_args{"hide", hex(w)};
    d.reset();
    const std::vector<call> sends = sends_of(show_args, display, work);
    const std::string log = (work / "held").string();
    std::vector<std::string> table;

    for (const call &send : sends) {
        d.reset();
        child held = held_at(send, show_args, display, log, 300000);
        bool holding = wait_for_call(held, log, send.name, send.nth);
        fs::remove(history_path);
        result other = stowin(hide_args, display);
        result first = collect(held);

        std::vector<std::string> faults;
        if (!holding)
            faults.push_back("never reached the held call");
        if (first.status != 0 || other.status != 0)
            faults.push_back("exits " + std::to_string(first.status) + " and " +
                             std::to_string(other.status) + ": " + first.err + other.err);
        bool marked = x->get(w, x->marker_atom()).present;
        if (x->map_state(w) != XCB_MAP_STATE_VIEWABLE) {
            if (!marked)
                faults.push_back("unmapped without its mark");
            result r = stowin({"restore"}, display);
            if (r.out.find(message(w, removed)) == std::string::npos ||
                x->map_state(w) != XCB_MAP_STATE_VIEWABLE)
                faults.push_back("restore did not bring it back: " + r.out + r.err);
        } else if (marked) {
            faults.push_back("on screen with its mark");
        }
        if (!faults.empty())
            table.push_back(send.name + ":" + std::to_string(send.nth) + "\t" + joined(faults));
    }
    EXPECT_TRUE(table.empty()) << table.size() << " of " << sends.size()
                               << " interleavings lost the window:\n" << rows(table);
}

// ---- Someone else's lock ---------------------------------------------------------

bool locked_by_someone(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return busy;
}

// A change gives up; `list` needs no lock, since the file is only ever
// replaced whole, so it reads the history as it is.
TEST_F(Faults, AnotherUsersLockMakesEveryChangeGiveUpAndChangeNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "taking the lock as another user needs root";
    three_hidden d(*x, display);
    d.reset();
    struct stat before {};
    ASSERT_EQ(stat(history_path.c_str(), &before), 0);

    // The file is closed to others, so it is opened as root, which hands it
    // to a process of another user: that one takes the lock and holds it.
    child holder = spawn({"bash", "-c",
                          "exec 3<\"$1\" && exec setpriv --reuid=65534 --regid=65534 "
                          "--clear-groups sh -c 'flock 3 && exec sleep 30'",
                          "holder", history_path},
                         {});
    bool locked = eventually([&] { return locked_by_someone(history_path); });

    std::vector<std::vector<std::string>> calls = {hide3(d), show1(d), restore(d), list(d)};
    std::vector<result> results;
    auto started = std::chrono::steady_clock::now();
    if (locked) {
        std::vector<child> children;
        for (const auto &args : calls)
            children.push_back(spawn(stowin_argv(args), on(display)));
        for (const child &c : children)
            results.push_back(collect(c));
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);

    // Whatever still runs under the holder goes first, then the holder.
    std::istringstream pids(read_file("/proc/" + std::to_string(holder.pid) + "/task/" +
                                      std::to_string(holder.pid) + "/children"));
    for (std::string pid; pids >> pid;)
        kill(std::stoi(pid), SIGKILL);
    kill(holder.pid, SIGKILL);
    collect(holder);
    ASSERT_TRUE(locked) << "the other user never took the lock";

    std::printf("gave up after %.1f s\n", seconds.count());
    // The changes run at once on one display: one that holds the display's
    // lock waits for the file, and the others for the display.
    const std::string busy =
        "[stowin] History file " + history_path + " is locked by another process\n";
    const std::string display_busy = "[stowin] The display is locked by another process\n";
    int waited_for_the_file = 0;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        SCOPED_TRACE(words(calls[i]));
        EXPECT_TRUE(results[i].err == busy || results[i].err == display_busy) << results[i].err;
        waited_for_the_file += results[i].err == busy ? 1 : 0;
        EXPECT_EQ(results[i].out, "");
        EXPECT_EQ(results[i].status, 1);
    }
    // One at least; another may take the display just as the first gives up.
    EXPECT_GE(waited_for_the_file, 1);
    const result &listed = results.back();
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'),
              std::count(d.file.begin(), d.file.end(), '\n'));
    EXPECT_EQ(listed.status, 0);
    struct stat after {};
    ASSERT_EQ(stat(history_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600U);
    EXPECT_EQ(read_file(history_path), d.file);
    std::vector<int> states = x->map_states(d.w);
    for (std::size_t i = 0; i < d.w.size(); ++i) {
        EXPECT_EQ(states[i], d.state_before(i))
            << hex(d.w[i]);
        EXPECT_EQ(x->get(d.w[i], x->marker_atom()).present, d.markers[i].present) << hex(d.w[i]);
    }
}

// ---- Restore writes once ----------------------------------------------------------

TEST_F(Faults, RestoringAThousandWindowsRewritesTheHistoryOnce) {
    constexpr int count = 1000;
    std::vector<xcb_window_t> windows;
    std::string file;
    for (int i = 0; i < count; ++i) {
        xcb_window_t w = x->window("r" + std::to_string(i), false);
        x->mark(w);
        windows.push_back(w);
        file += bare_hex(w) + "\n";
    }
    x->sync();
    write_file(history_path, file);

    const std::string log = (work / "renames").string();
    result r = run(traced({"-o", log, "-e", "trace=rename,renameat,renameat2,openat"}, {"restore"}),
                   on(display));
    EXPECT_EQ(r.status, 0) << r.err;
    int renames = 0;
    int creations = 0;
    const std::string dir = "\"" + fs::path(history_path).parent_path().string() + "/\"";
    for (const call &c : parse_trace(read_file(log))) {
        if (c.name.compare(0, 6, "rename") == 0)
            ++renames;
        else if ((c.text.find("\"" + history_path) != std::string::npos &&
                  c.text.find("\"" + history_path + "\"") == std::string::npos &&
                  c.text.find("O_CREAT") != std::string::npos) ||
                 (c.text.find(dir) != std::string::npos &&
                  c.text.find("O_TMPFILE") != std::string::npos))
            ++creations; // a new file beside the history, named or not
    }
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(creations, 1);
    EXPECT_EQ(read_file(history_path), "");
    std::vector<int> states = x->map_states(windows);
    EXPECT_EQ(std::count(states.begin(), states.end(), XCB_MAP_STATE_VIEWABLE), count);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), count + 1);
}

// ---- A history that cannot be read ------------------------------------------------

TEST_F(Faults, AReadErrorOnTheHistoryChangesNothing) {
    three_hidden d(*x, display);
    const std::string failure = "[stowin] Cannot read history file " + history_path + ": " +
                                std::strerror(EIO) + "\n";
    for (const auto &args : {hide3(d), show1(d), restore(d), list(d)}) {
        SCOPED_TRACE(words(args));
        d.reset();
        result r = run(traced({"-o", "/dev/null", "-P", history_path, "-e", "trace=read", "-e",
                               "inject=read:error=EIO:when=1"},
                              args),
                       on(display));
        EXPECT_EQ(r.err, failure);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(history_path), d.file);
        std::vector<int> states = x->map_states(d.w);
        for (std::size_t i = 0; i < d.w.size(); ++i)
            EXPECT_EQ(states[i], d.state_before(i))
                << hex(d.w[i]);
    }
}

// ---- Recorded ids that name other windows now -----------------------------------

TEST_F(Faults, AfterAServerRestartTheSameIdsAreNotTheWindowsThatWereHidden) {
    testx::server first = testx::start_server();
    std::vector<xcb_window_t> hidden;
    {
        xclient old(first.display);
        ASSERT_TRUE(old.ok());
        for (int i = 0; i < 3; ++i)
            hidden.push_back(old.window("before " + std::to_string(i), true));
        fs::remove(history_path);
        for (xcb_window_t w : hidden)
            ASSERT_EQ(stowin({"hide", hex(w)}, first.display).status, 0);
    }
    testx::stop_server(first);

    // A fresh server gives its first client the same ids again.
    testx::server second = testx::start_server();
    std::vector<xcb_window_t> newcomers;
    std::string names;
    {
        xclient fresh(second.display);
        ASSERT_TRUE(fresh.ok());
        for (int i = 0; i < 3; ++i)
            newcomers.push_back(fresh.window("after " + std::to_string(i), false));
        ASSERT_EQ(newcomers, hidden) << "the fresh server handed out other ids";

        result r = stowin({"list"}, second.display);
        std::string expected;
        for (xcb_window_t w : hidden)
            expected += hex(w) + " \t\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);

        // Not marked here, so not this server's windows to show or report.
        r = stowin({"restore"}, second.display);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, restored);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(history_path), "");
        for (xcb_window_t w : newcomers)
            EXPECT_EQ(fresh.map_state(w), XCB_MAP_STATE_UNMAPPED) << hex(w);
    }
    testx::stop_server(second);
}

TEST_F(Faults, ANewClientThatTakesADestroyedWindowsIdIsNotRestored) {
    int baseline = x->clients();
    auto owner = std::make_unique<xclient>(display);
    xcb_window_t victim = owner->window("victim", true);
    ASSERT_EQ(stowin({"hide", hex(victim)}, display).status, 0);
    owner.reset();
    ASSERT_TRUE(x->settle(baseline));

    // The server hands a closed connection's id range to a later client;
    // connections that got some other range stay open until then.
    std::vector<std::unique_ptr<xclient>> others;
    std::unique_ptr<xclient> heir;
    for (int i = 0; i < 32 && !heir; ++i) {
        auto c = std::make_unique<xclient>(display);
        ASSERT_TRUE(c->ok());
        if (c->next_id() == victim)
            heir = std::move(c);
        else
            others.push_back(std::move(c));
    }
    ASSERT_TRUE(heir) << "no new client got " << hex(victim);
    xcb_window_t newcomer = heir->window("newcomer", false);
    ASSERT_EQ(newcomer, victim);

    result r = stowin({"restore"}, display);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(heir->map_state(newcomer), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(read_file(history_path), "");
}

TEST_F(Faults, IdsPastTwentyNineBitsNameNoWindow) {
    xcb_window_t shown = x->window("shown", true);
    xcb_window_t stowed = x->window("stowed", false);
    x->mark(stowed);
    x->sync();
    fs::remove(history_path);

    // Each high id's low bits are those of a real window.
    const std::vector<std::vector<std::string>> refused = {
        {"hide", "0x20000000"},
        {"show", "0x20000000"},
        {"hide", hex(0x20000000UL | shown)},
        {"hide", hex(0xe0000000UL | shown)},
        {"show", hex(0x20000000UL | stowed)},
    };
    for (const auto &args : refused) {
        SCOPED_TRACE(words(args));
        result r = stowin(args, display);
        EXPECT_EQ(r.err, missing(std::stoul(args[1], nullptr, 16)));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(x->map_state(shown), XCB_MAP_STATE_VIEWABLE);
        EXPECT_EQ(x->map_state(stowed), XCB_MAP_STATE_UNMAPPED);
    }
    EXPECT_EQ(read_file(history_path), "");

    // Recorded, they are never cut down onto the window their low bits name:
    // that one is found by its mark alone, under its own id.
    const std::vector<unsigned long> recorded = {0x100000000UL | stowed, 0x20000000UL | stowed};
    std::string file, listing;
    for (unsigned long id : recorded) {
        file += bare_hex(id) + "\n";
        listing += hex(id) + " \t\n";
    }
    write_file(history_path, file);
    result r = stowin({"list"}, display);
    EXPECT_EQ(r.out, listing + hex(stowed) + " \tstowed\n");
    EXPECT_EQ(r.status, 0);

    r = stowin({"restore"}, display);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(stowed, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(x->map_state(stowed), XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(read_file(history_path), "");
}

// ---- Two servers, one history ----------------------------------------------------

// A server of the test's own, stopped however the test ends. A stopped one
// is continued first: it would never act on the SIGTERM.
struct own_server {
    testx::server s = testx::start_server();
    own_server() = default;
    own_server(const own_server &) = delete;
    own_server &operator=(const own_server &) = delete;
    ~own_server() {
        resume();
        testx::stop_server(s);
    }
    const std::string &display() const { return s.display; }
    void resume() { kill(s.pid, SIGCONT); }
    bool stop();
};

bool own_server::stop() {
    kill(s.pid, SIGSTOP);
    return eventually([&] { return process_state(s.pid) == 'T'; });
}

// What the other server has under the ids hidden on the first.
enum class same_ids { none, unmapped, shown };

TEST_F(Faults, RunsOnAnotherServerLoseNothingHiddenOnThisOne) {
    for (same_ids there : {same_ids::none, same_ids::unmapped, same_ids::shown}) {
        SCOPED_TRACE("the other server's windows: " +
                     std::string(there == same_ids::none       ? "none"
                                 : there == same_ids::unmapped ? "unmapped"
                                                               : "shown"));
        own_server a, b;
        // The first client of each server: both get the same ids.
        xclient xa(a.display()), xb(b.display());
        ASSERT_TRUE(xa.ok() && xb.ok());
        std::vector<xcb_window_t> hidden, theirs;
        std::string listing;
        for (int i = 0; i < 3; ++i) {
            const std::string name = "a" + std::to_string(i);
            hidden.push_back(xa.window(name, true));
            listing += window_line(hidden.back(), name);
            if (there != same_ids::none)
                theirs.push_back(xb.window("b" + std::to_string(i), there == same_ids::shown));
        }
        if (there != same_ids::none) {
            ASSERT_EQ(theirs, hidden) << "the servers handed out other ids";
        }
        fs::remove(history_path);
        for (xcb_window_t w : hidden)
            ASSERT_EQ(stowin({"hide", hex(w)}, a.display()).status, 0);
        const std::string file = read_file(history_path);

        // Nothing is marked there: the records are left for their own display.
        result r = stowin({"show", "last"}, b.display());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, no_hidden);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(history_path), file);
        r = stowin({"restore"}, b.display());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, restored);
        EXPECT_EQ(r.status, 0);
        for (xcb_window_t w : theirs) {
            EXPECT_EQ(xb.map_state(w), there == same_ids::shown ? XCB_MAP_STATE_VIEWABLE
                                                                : XCB_MAP_STATE_UNMAPPED)
                << hex(w);
            EXPECT_FALSE(xb.marked(w)) << hex(w);
        }

        // Back on the first server, the marks still tell what was hidden there.
        for (xcb_window_t w : hidden) {
            EXPECT_EQ(xa.map_state(w), XCB_MAP_STATE_UNMAPPED) << hex(w);
            EXPECT_TRUE(xa.marked(w)) << hex(w);
        }
        r = stowin({"list"}, a.display());
        EXPECT_EQ(r.out, listing);
        EXPECT_EQ(r.status, 0);
        r = stowin({"restore"}, a.display());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, restore_output(hidden));
        EXPECT_EQ(r.status, 0);
        for (xcb_window_t w : hidden)
            EXPECT_EQ(xa.map_state(w), XCB_MAP_STATE_VIEWABLE) << hex(w);
        EXPECT_EQ(read_file(history_path), "");
    }
}

TEST_F(Faults, AWindowUnderAnIdHiddenOnAnotherServerIsHiddenAfreshAndComesBack) {
    own_server a, b;
    xclient xa(a.display()), xb(b.display());
    ASSERT_TRUE(xa.ok() && xb.ok());
    const xcb_window_t w = xa.window("on a", true);
    ASSERT_EQ(xb.window("on b", true), w) << "the servers handed out other ids";
    fs::remove(history_path);
    ASSERT_EQ(stowin({"hide", hex(w)}, a.display()).out, message(w, added));

    result r = stowin({"hide", hex(w)}, b.display());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(w, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(xb.map_state(w), XCB_MAP_STATE_UNMAPPED);
    EXPECT_TRUE(xb.marked(w));
    EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");

    r = stowin({"restore"}, a.display());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(w, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(xa.map_state(w), XCB_MAP_STATE_VIEWABLE);
    EXPECT_FALSE(xa.marked(w));
    EXPECT_EQ(xb.map_state(w), XCB_MAP_STATE_UNMAPPED);
    EXPECT_TRUE(xb.marked(w));

    r = stowin({"restore"}, b.display());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(w, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(xb.map_state(w), XCB_MAP_STATE_VIEWABLE);
    EXPECT_FALSE(xb.marked(w));
    EXPECT_EQ(read_file(history_path), "");
}

// ---- Two users --------------------------------------------------------------------

const std::string shared_history = STOWIN_SHARED_HISTORY;
constexpr uid_t other_uid = 65534;

std::vector<std::string> as_other_user(const std::vector<std::string> &argv) {
    std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

std::string not_usable(const char *why) { return history_not_usable(shared_history, why); }

struct file_facts {
    bool exists = false;
    uid_t owner = 0;
    unsigned mode = 0;
};

file_facts facts(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_uid, static_cast<unsigned>(st.st_mode & 07777)};
}

// Directories made for the test, gone however it ends.
struct made_dirs {
    std::vector<fs::path> dirs;
    ~made_dirs() {
        for (const fs::path &d : dirs)
            fs::remove_all(d);
    }
    // A fresh directory under /tmp; empty when it cannot be made so.
    std::string make(mode_t mode, uid_t owner) {
        char name[] = "/tmp/stowin-users-XXXXXX";
        if (mkdtemp(name) == nullptr)
            return {};
        dirs.emplace_back(name);
        if (chown(name, owner, owner) != 0 || chmod(name, mode) != 0)
            return {};
        return name;
    }
};

// The twin's shared path in a directory open to all, as /tmp is; a runtime
// directory for each user; and, since the build tree may be closed to the
// other user, a copy of the twin that both can run.
struct two_users {
    made_dirs made;
    std::string bin, root_runtime, other_runtime, root_file, other_file;

    // False when some part of it could not be made.
    bool make() {
        const fs::path shared_dir = fs::path(shared_history).parent_path();
        fs::remove_all(shared_dir);
        if (!fs::create_directory(shared_dir))
            return false;
        made.dirs.push_back(shared_dir);
        const std::string bin_dir = made.make(0755, 0);
        root_runtime = made.make(0700, 0);
        other_runtime = made.make(0700, other_uid);
        if (chmod(shared_dir.c_str(), 01777) != 0 || bin_dir.empty() || root_runtime.empty() ||
            other_runtime.empty())
            return false;
        root_file = root_runtime + "/stowin_hidden_windows";
        other_file = other_runtime + "/stowin_hidden_windows";
        bin = bin_dir + "/stowin";
        std::error_code error;
        return fs::copy_file(STOWIN_SHARED_BIN, bin, error) && chmod(bin.c_str(), 0755) == 0;
    }
};

// Root on the main display and the other user on a server of its own, two
// windows on each, and the twin run as either, with its runtime directory
// or without.
struct two_displays {
    const two_users &u;
    xclient &x; // root's
    const std::string &display;
    own_server theirs;
    xclient xo{theirs.display()};
    xcb_window_t r0 = 0, r1 = 0, o0 = 0, o1 = 0;

    two_displays(const two_users &users, xclient &root_client, const std::string &root_display)
        : u(users), x(root_client), display(root_display) {}

    enum who { root, other };
    result as(who user, bool runtime, const std::vector<std::string> &args) const {
        std::vector<std::string> argv{u.bin};
        argv.insert(argv.end(), args.begin(), args.end());
        run_options options = on(user == root ? display : theirs.display());
        if (runtime)
            options.runtime_dir = user == root ? u.root_runtime : u.other_runtime;
        return run(user == root ? argv : as_other_user(argv), options);
    }
};
using who = two_displays::who;

// Without a runtime directory the other user has no history to use.
void other_refused_without_runtime_dir(two_displays &t) {
    const std::vector<std::vector<std::string>> refused = {
        {"hide", hex(t.o0)}, {"show", hex(t.o0)}, {"show", "last"}, {"restore"}, {"list"},
        {"clear"},
    };
    for (const auto &args : refused) {
        SCOPED_TRACE(words(args));
        result r = t.as(who::other, false, args);
        EXPECT_EQ(r.err, not_usable("owned by another user"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(t.xo.map_state(t.o0), XCB_MAP_STATE_VIEWABLE);
    EXPECT_FALSE(t.xo.marked(t.o0));
    EXPECT_FALSE(facts(t.u.other_file).exists);
}

// With one, its history lives there.
void other_history_in_runtime_dir(two_displays &t) {
    xclient &xo = t.xo;
    for (xcb_window_t w : {t.o0, t.o1}) {
        result r = t.as(who::other, true, {"hide", hex(w)});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, message(w, added));
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(read_file(t.u.other_file), bare_hex(t.o0) + "\n" + bare_hex(t.o1) + "\n");
    result r = t.as(who::other, true, {"list"});
    EXPECT_EQ(r.out, window_line(t.o0, "o0") + window_line(t.o1, "o1"));
    EXPECT_EQ(r.status, 0);
    r = t.as(who::other, true, {"restore"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(t.o0, removed) + message(t.o1, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(xo.map_states({t.o0, t.o1}), std::vector<int>(2, XCB_MAP_STATE_VIEWABLE));
    EXPECT_EQ(read_file(t.u.other_file), "");
    EXPECT_EQ(t.as(who::other, true, {"hide", hex(t.o0)}).status, 0);
    r = t.as(who::other, true, {"clear"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, cleared);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(t.u.other_file), "");
    EXPECT_EQ(xo.map_state(t.o0), XCB_MAP_STATE_UNMAPPED);
    EXPECT_FALSE(xo.marked(t.o0));
    xo.map(t.o0);
    xo.sync();
}

// Neither can read or change the other's file.
void neither_reaches_the_others_file(two_displays &t, const std::string &root_history) {
    EXPECT_EQ(read_file(shared_history), root_history);
    file_facts f = facts(shared_history);
    EXPECT_EQ(f.owner, 0U);
    EXPECT_EQ(f.mode, 0600U);
    f = facts(t.u.other_file);
    EXPECT_EQ(f.owner, other_uid);
    EXPECT_EQ(f.mode, 0600U);
    f = facts(t.u.other_runtime);
    EXPECT_EQ(f.owner, other_uid);
    EXPECT_EQ(f.mode, 0700U);
    EXPECT_NE(run(as_other_user({"cat", shared_history}), {}).status, 0);
    EXPECT_NE(run(as_other_user({"sh", "-c", "echo 1 >>\"$1\"", "sh", shared_history}), {}).status,
              0);
    EXPECT_EQ(read_file(shared_history), root_history);
    result r = t.as(who::root, false, {"restore"});
    EXPECT_EQ(r.out, message(t.r0, removed) + restored) << r.err;
}

// A file merely touched by the other user first makes the shared path
// theirs; root keeps its history in its own runtime directory.
void touched_by_the_other_first(two_displays &t) {
    ASSERT_TRUE(fs::remove(shared_history));
    const std::string touch = "umask 022 && touch \"$1\"";
    ASSERT_EQ(run(as_other_user({"sh", "-c", touch, "sh", shared_history}), {}).status, 0);
    result r = t.as(who::root, false, {"hide", hex(t.r1)});
    EXPECT_EQ(r.err, not_usable("owned by another user"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(t.x.map_state(t.r1), XCB_MAP_STATE_VIEWABLE);
    EXPECT_FALSE(t.x.marked(t.r1));
    r = t.as(who::root, true, {"hide", hex(t.r1)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(t.r1, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(t.u.root_file), bare_hex(t.r1) + "\n");
    file_facts f = facts(t.u.root_file);
    EXPECT_EQ(f.owner, 0U);
    EXPECT_EQ(f.mode, 0600U);
    r = t.as(who::root, true, {"restore"});
    EXPECT_EQ(r.out, message(t.r1, removed) + restored) << r.err;
    EXPECT_EQ(t.x.map_state(t.r1), XCB_MAP_STATE_VIEWABLE);
}

// The one who touched it is told that it is open to others, and it is
// left so; once they close it, it is theirs.
void the_toucher_closes_it(two_displays &t) {
    result r = t.as(who::other, false, {"hide", hex(t.o1)});
    EXPECT_EQ(r.err, not_usable("open to other users"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(t.xo.map_state(t.o1), XCB_MAP_STATE_VIEWABLE);
    EXPECT_FALSE(t.xo.marked(t.o1));
    file_facts f = facts(shared_history);
    EXPECT_EQ(f.owner, other_uid);
    EXPECT_EQ(f.mode, 0644U);
    EXPECT_EQ(read_file(shared_history), "");
    ASSERT_EQ(run(as_other_user({"chmod", "600", shared_history}), {}).status, 0);
    r = t.as(who::other, false, {"hide", hex(t.o1)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(t.o1, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(shared_history), bare_hex(t.o1) + "\n");
    f = facts(shared_history);
    EXPECT_EQ(f.owner, other_uid);
    EXPECT_EQ(f.mode, 0600U);
    r = t.as(who::other, false, {"restore"});
    EXPECT_EQ(r.out, message(t.o1, removed) + restored) << r.err;
    EXPECT_EQ(t.xo.map_state(t.o1), XCB_MAP_STATE_VIEWABLE);
}

// Root's own file, once made, stays its history with the shared path free.
void roots_own_file_stays(two_displays &t) {
    ASSERT_TRUE(fs::remove(shared_history));
    result r = t.as(who::root, true, {"hide", hex(t.r1)});
    EXPECT_EQ(r.out, message(t.r1, added)) << r.err;
    EXPECT_EQ(read_file(t.u.root_file), bare_hex(t.r1) + "\n");
    EXPECT_FALSE(facts(shared_history).exists);
    r = t.as(who::root, true, {"restore"});
    EXPECT_EQ(r.out, message(t.r1, removed) + restored) << r.err;
}

// Root hides on the main display, the other user on a server of its own: on
// one display each would see the other's marks, as the mark is the truth there.
TEST_F(Faults, EveryUserKeepsAHistoryOfTheirOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running the program as another user needs root";
    two_users u;
    ASSERT_TRUE(u.make());
    two_displays t{u, *x, display};
    ASSERT_TRUE(t.xo.ok());
    t.r0 = x->window("r0", true);
    t.r1 = x->window("r1", true);
    t.o0 = t.xo.window("o0", true);
    t.o1 = t.xo.window("o1", true);

    // Root comes first: the shared path is root's.
    result r = t.as(who::root, false, {"hide", hex(t.r0)});
    ASSERT_EQ(r.out, message(t.r0, added)) << r.err;
    const std::string root_history = bare_hex(t.r0) + "\n";
    ASSERT_EQ(read_file(shared_history), root_history);

    ASSERT_NO_FATAL_FAILURE(other_refused_without_runtime_dir(t));
    ASSERT_NO_FATAL_FAILURE(other_history_in_runtime_dir(t));
    ASSERT_NO_FATAL_FAILURE(neither_reaches_the_others_file(t, root_history));
    ASSERT_NO_FATAL_FAILURE(touched_by_the_other_first(t));
    ASSERT_NO_FATAL_FAILURE(the_toucher_closes_it(t));
    ASSERT_NO_FATAL_FAILURE(roots_own_file_stays(t));
}

// Another user may plant anything at the shared path while a run of root's
// chooses where its history goes: whatever the open there meets, the
// history goes to the runtime directory, or the run made the shared file
// first and the plant finds it taken. Each thing is planted before the run,
// and in a traced run stopped just before each of its calls on the history,
// up to the lock, so that no look and open can be split apart.
struct plant_case {
    const char *what;
    const char *command; // as the other user: $1 the shared path, $2 a file of root's
};

TEST_F(Faults, NothingPlantedAtTheSharedPathMakesAHideFail) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running the program as another user needs root";
    two_users u;
    ASSERT_TRUE(u.make());
    const std::string victim_dir = u.made.make(0755, 0);
    ASSERT_FALSE(victim_dir.empty());
    // Writable by all, so that the other user may hard link it.
    const std::string victim = victim_dir + "/victim";
    const std::string victim_text = "abc\n";
    write_file(victim, victim_text);
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    const plant_case plants[] = {
        {"a file of their own", "echo 1 >\"$1\""},
        {"a symbolic link to a file of root's", "ln -s \"$2\" \"$1\""},
        {"a directory", "mkdir \"$1\""},
        {"a FIFO", "mkfifo \"$1\""},
        {"a hard link to a file of root's", "ln \"$2\" \"$1\""},
    };
    run_options options = on(display);
    options.runtime_dir = u.root_runtime;
    auto hide = [&](xcb_window_t w) { return std::vector<std::string>{u.bin, "hide", hex(w)}; };
    auto fresh = [&] {
        fs::remove_all(shared_history);
        fs::remove(u.root_file);
    };
    const std::string shared_dir = fs::path(shared_history).parent_path().string();
    auto on_history = [&](const call &c) {
        return c.text.find(shared_dir) != std::string::npos ||
               c.text.find(u.root_runtime) != std::string::npos;
    };

    fresh();
    std::vector<call> calls = trace_program(hide(x->window("traced", true)), options, work);
    std::vector<call> stops;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        if (calls[i].name == "flock" && on_history(calls[i]))
            break;
        if (on_history(calls[i + 1]))
            stops.push_back(calls[i]);
    }
    ASSERT_FALSE(stops.empty()) << "the run made no call on the history before its lock";

    std::vector<std::string> table;
    const std::string log = (work / "stopped").string();
    int runs = 0, moved = 0;
    for (const plant_case &p : plants) {
        auto plant = [&] {
            return run(as_other_user({"sh", "-c", p.command, "sh", shared_history, victim}), {})
                       .status == 0;
        };
        // -1: planted before the run.
        for (int at = -1; at < static_cast<int>(stops.size()); ++at) {
            fresh();
            const xcb_window_t w = x->window("w", true);
            std::vector<std::string> faults;
            bool planted = false;
            result r;
            if (at < 0) {
                planted = plant();
                if (!planted)
                    faults.push_back("could not plant it");
                r = run(hide(w), options);
            } else {
                const call &stop = stops[static_cast<std::size_t>(at)];
                fs::remove(log);
                child held = spawn(traced_program({"-o", log, "-e", "trace=" + stop.name, "-e",
                                                   "inject=" + stop.name +
                                                       ":signal=SIGSTOP:when=" +
                                                       std::to_string(stop.nth)},
                                                  hide(w)),
                                   options);
                pid_t stopped = -1;
                if (eventually([&] { return (stopped = stopped_in(read_file(log))) > 0; })) {
                    planted = plant();
                    kill(stopped, SIGCONT);
                } else {
                    faults.push_back("never stopped");
                }
                r = collect(held);
            }
            ++runs;
            moved += planted ? 1 : 0;
            if (r.status != 0 || r.out != message(w, added) || !r.err.empty())
                faults.push_back("exited " + std::to_string(r.status) + ": " + r.out + r.err);
            if (x->map_state(w) != XCB_MAP_STATE_UNMAPPED || !x->marked(w))
                faults.push_back("not hidden with its mark");
            // Planted, it found the path free: the run had made nothing there.
            const std::string &used = planted ? u.root_file : shared_history;
            file_facts f = facts(used);
            if (read_file(used) != bare_hex(w) + "\n" || f.owner != 0 || f.mode != 0600)
                faults.push_back("not recorded in " + used);
            if (read_file(victim) != victim_text)
                faults.push_back("root's file changed");
            if (!faults.empty())
                table.push_back(std::string(p.what) + "\t" +
                                (at < 0 ? std::string("before the run")
                                        : stops[static_cast<std::size_t>(at)].text) +
                                "\t" + joined(faults));
        }
    }
    fresh();
    std::printf("%d hides, %zu stopped at each of %zu calls; %d planted in time\n", runs,
                std::size(plants), stops.size(), moved);
    EXPECT_TRUE(table.empty()) << table.size() << " of " << runs << " plants broke a hide:\n"
                               << "planted\tjust after\twhat broke\n"
                               << rows(table);
}

// A shared history made by hand, open to others, may be held open by any of
// them, who can then hold its lock as long as they like: it is never used.
// With a runtime directory every change goes there at once, and the windows
// hidden before are found by their marks; without one, every command says
// why the file is not usable and changes nothing.
TEST_F(Faults, AHistoryOpenToOthersIsNeverUsedSoNoOneCanHoldIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running the program as another user needs root";
    two_users u;
    ASSERT_TRUE(u.make());
    const xcb_window_t hidden = x->window("hidden", true), shown = x->window("shown", true);
    x->unmap(hidden);
    x->mark(hidden);
    x->sync();
    const std::string file = bare_hex(hidden) + "\n";
    ASSERT_EQ(run({"sh", "-c", "umask 022 && touch \"$1\" && printf %s \"$2\" >\"$1\"", "sh",
                   shared_history, file},
                  {})
                  .status,
              0);
    struct stat before {};
    ASSERT_EQ(stat(shared_history.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, 0644U);

    child holder = spawn(
        as_other_user({"sh", "-c", "exec 3<\"$1\" && flock 3 && exec sleep 30", "holder",
                       shared_history}),
        {});
    bool locked = eventually([&] { return locked_by_someone(shared_history); });
    auto as_root = [&](bool runtime, const std::vector<std::string> &args) {
        std::vector<std::string> argv{u.bin};
        argv.insert(argv.end(), args.begin(), args.end());
        run_options options = on(display);
        if (runtime)
            options.runtime_dir = u.root_runtime;
        return run(argv, options);
    };
    struct step {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<step> steps = {
        {{"hide", hex(shown)}, message(shown, added)},
        {{"list"}, window_line(shown, "shown") + window_line(hidden, "hidden")},
        {{"show", "last"}, message(shown, removed)},
        {{"restore"}, message(hidden, removed) + restored},
        {{"clear"}, cleared},
        {{"show", hex(shown)}, message(shown, not_hidden)},
    };
    std::vector<result> refused, changed;
    std::vector<int> states;
    bool marks = false;
    auto started = std::chrono::steady_clock::now();
    if (locked) {
        for (const step &s : steps)
            refused.push_back(as_root(false, s.args));
        states = x->map_states({hidden, shown});
        marks = x->marked(hidden) && !x->marked(shown);
        for (const step &s : steps)
            changed.push_back(as_root(true, s.args));
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    kill(holder.pid, SIGKILL);
    collect(holder);
    ASSERT_TRUE(locked) << "the other user never took the lock";
    std::printf("%zu runs in %.1f s\n", refused.size() + changed.size(), seconds.count());

    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(words(steps[i].args));
        EXPECT_EQ(refused[i].err, not_usable("open to other users"));
        EXPECT_EQ(refused[i].out, "");
        EXPECT_EQ(refused[i].status, 1);
        EXPECT_EQ(changed[i].err, "");
        EXPECT_EQ(changed[i].out, steps[i].out);
        EXPECT_EQ(changed[i].status, 0);
    }
    EXPECT_EQ(states, (std::vector<int>{XCB_MAP_STATE_UNMAPPED, XCB_MAP_STATE_VIEWABLE}))
        << "without a runtime directory";
    EXPECT_TRUE(marks) << "without a runtime directory";
    EXPECT_EQ(x->map_states({hidden, shown}), std::vector<int>(2, XCB_MAP_STATE_VIEWABLE));
    EXPECT_FALSE(x->marked(hidden));
    EXPECT_FALSE(x->marked(shown));
    EXPECT_EQ(read_file(u.root_file), "");
    file_facts f = facts(u.root_file);
    EXPECT_EQ(f.owner, 0U);
    EXPECT_EQ(f.mode, 0600U);
    // Never written, locked or closed to the one who holds it.
    struct stat after {};
    ASSERT_EQ(stat(shared_history.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0644U);
    EXPECT_EQ(read_file(shared_history), file);
}

// ---- A server that stops answering -----------------------------------------------

// Windows of a server of their own, hidden and recorded as a run leaves them.
struct hidden_crowd {
    xclient &sx;
    std::vector<xcb_window_t> windows;
    std::string file;

    hidden_crowd(xclient &on, int count) : sx(on) {
        for (int i = 0; i < count; ++i) {
            windows.push_back(sx.window("s" + std::to_string(i), false));
            file += bare_hex(windows.back()) + "\n";
        }
        hide_all();
    }

    void hide_all() {
        for (xcb_window_t w : windows) {
            sx.unmap(w);
            sx.mark(w);
        }
        sx.sync();
        write_file(history_path, file);
    }
};

// Where to stop a restore: under the lock, at the first write of its maps
// (each a DeleteProperty of the state, opcode 19, three units long, then a
// MapWindow, opcode 8, two units long; a write may begin with either, or
// with the change count that goes with them, a ChangeProperty, opcode 18,
// of one item, seven units), so that some windows are back on screen and
// the rest not yet.
std::optional<call> first_map_under_lock(const std::vector<call> &calls) {
    auto locked = std::find_if(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "flock" && c.text.find(") = 0") != std::string::npos;
    });
    auto mapping = std::find_if(locked, calls.end(), [](const call &c) {
        return send_call(c) && (c.text.find("iov_base=\"\\10\\0\\2\\0") != std::string::npos ||
                                c.text.find("iov_base=\"\\23\\0\\3\\0") != std::string::npos ||
                                c.text.find("iov_base=\"\\22\\0\\7\\0") != std::string::npos);
    });
    if (mapping == calls.end())
        return std::nullopt;
    return *mapping;
}

// A restore on `display` that strace stops with SIGSTOP at `at`.
child restore_stopped_at(const call &at, const std::string &display, const std::string &log) {
    return spawn(traced({"-o", log, "-e", "trace=" + at.name, "-e",
                         "inject=" + at.name + ":signal=SIGSTOP:when=" + std::to_string(at.nth)},
                        {"restore"}),
                 on(display));
}

TEST_F(Faults, AServerThatStopsAnsweringDoesNotHoldTheHistory) {
    own_server silent;
    xclient sx(silent.display());
    ASSERT_TRUE(sx.ok());
    constexpr int count = 3000;
    hidden_crowd crowd(sx, count);
    const std::vector<xcb_window_t> &windows = crowd.windows;

    std::optional<call> mapping =
        first_map_under_lock(trace_run({"restore"}, silent.display(), work));
    ASSERT_TRUE(mapping) << "the restore sent no maps under the lock";
    const call stop_at = *mapping;
    crowd.hide_all();

    const int clients = sx.clients();
    const std::string log = (work / "stopped").string();
    child restoring = restore_stopped_at(stop_at, silent.display(), log);
    pid_t held = -1;
    bool stopped = eventually([&] { return (held = stopped_in(read_file(log))) > 0; });
    // The server goes silent while the run waits, then the run goes on.
    bool silenced = stopped && silent.stop();
    if (stopped)
        kill(held, SIGCONT);
    const xcb_window_t elsewhere = x->window("elsewhere", true);
    result hid = stowin({"hide", hex(elsewhere)}, display);
    silent.resume();
    result gave_up = collect(restoring);
    ASSERT_TRUE(stopped) << "the restore never reached " << stop_at.text;
    ASSERT_TRUE(silenced) << "the server did not stop";

    // The other display's change gets the lock within its wait.
    EXPECT_EQ(hid.err, "");
    EXPECT_EQ(hid.out, message(elsewhere, added));
    EXPECT_EQ(hid.status, 0);
    EXPECT_EQ(x->map_state(elsewhere), XCB_MAP_STATE_UNMAPPED);
    EXPECT_TRUE(x->marked(elsewhere));
    EXPECT_EQ(gave_up.err, "[stowin] The X server did not answer within 3 s\n");
    EXPECT_EQ(gave_up.status, 1);

    // As a kill there would have left it: each window is back on screen, or
    // still recorded and marked.
    ASSERT_TRUE(sx.settle(clients));
    parsed_history h = parse_strictly(read_file(history_path));
    EXPECT_EQ(joined(h.faults), "");
    const std::set<unsigned long> recorded(h.ids.begin(), h.ids.end());
    EXPECT_EQ(recorded.count(elsewhere), 1U);
    std::vector<int> states = sx.map_states(windows);
    std::vector<std::string> lost;
    for (int i = 0; i < count; ++i)
        if (states[i] != XCB_MAP_STATE_VIEWABLE &&
            (recorded.count(windows[i]) == 0 || !sx.marked(windows[i])))
            lost.push_back(hex(windows[i]));
    EXPECT_EQ(lost.size(), 0U) << "lost, among others, " << (lost.empty() ? "" : lost[0]);
    result again = stowin({"restore"}, silent.display());
    EXPECT_EQ(again.status, 0) << again.err;
    states = sx.map_states(windows);
    EXPECT_EQ(std::count(states.begin(), states.end(), XCB_MAP_STATE_VIEWABLE), count);
}

// A server that reads a long batch slowly sends nothing until it is through,
// yet it is not silent: the restore waits for it and brings all back.
TEST_F(Faults, AServerSlowToReadALongBatchIsNotSilent) {
    own_server slow;
    xclient sx(slow.display());
    ASSERT_TRUE(sx.ok());
    constexpr int count = 3000;
    hidden_crowd crowd(sx, count);
    std::optional<call> stop_at =
        first_map_under_lock(trace_run({"restore"}, slow.display(), work));
    ASSERT_TRUE(stop_at) << "the restore sent no maps under the lock";
    crowd.hide_all();

    const std::string log = (work / "stopped").string();
    child restoring = restore_stopped_at(*stop_at, slow.display(), log);
    pid_t held = -1;
    bool stopped =
        eventually([&] { return (held = stopped_in(read_file(log))) > 0 || ended(restoring); });
    // From the maps on, every read of the server's takes a second, so the
    // answer to the sync behind them takes several, longer than the bound.
    child slowing = spawn({strace_bin, "-qq", "-o", "/dev/null", "-p", std::to_string(slow.s.pid),
                           "-e", "trace=recvmsg", "-e", "inject=recvmsg:delay_exit=1000000"},
                          {});
    bool slowed = eventually([&] { return tracer_of(slow.s.pid) == slowing.pid; });
    if (stopped)
        kill(held, SIGCONT);
    result r = collect(restoring);
    kill(slowing.pid, SIGTERM);
    collect(slowing);
    ASSERT_TRUE(stopped) << "the restore never reached " << stop_at->text;
    ASSERT_TRUE(slowed) << "strace did not take hold of the server";

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, restore_output(crowd.windows));
    EXPECT_EQ(r.status, 0);
    std::vector<int> states = sx.map_states(crowd.windows);
    EXPECT_EQ(std::count(states.begin(), states.end(), XCB_MAP_STATE_VIEWABLE), count);
    EXPECT_EQ(read_file(history_path), "");
}

// ---- A manager that does not do as asked ------------------------------------------

// The test's own connection as the window manager: it redirects the root's
// children, grants the map requests of the windows in `granted` and nothing
// else, and never lets go of a window, while stowin runs `args`.
// `granted` windows are mapped on their map requests; `doomed` ones are
// destroyed instead, and on their unmap too, as a client that quits just
// then would be.
result under_test_manager(xclient &wm, const std::string &display,
                          const std::vector<std::string> &args,
                          const std::set<xcb_window_t> &granted,
                          const std::set<xcb_window_t> &doomed = {}) {
    auto grant = [&] {
        while (auto e = owned(xcb_poll_for_event(wm.c))) {
            xcb_window_t w = XCB_NONE;
            if ((e->response_type & 0x7f) == XCB_MAP_REQUEST) {
                w = reinterpret_cast<xcb_map_request_event_t *>(e.get())->window;
                if (granted.count(w) != 0)
                    xcb_map_window(wm.c, w);
            } else if ((e->response_type & 0x7f) == XCB_UNMAP_NOTIFY) {
                w = reinterpret_cast<xcb_unmap_notify_event_t *>(e.get())->window;
            } else if ((e->response_type & 0x7f) == XCB_CONFIGURE_REQUEST) {
                // Passed on as asked, as every manager does for a window it
                // does not manage: the tool's probes count on it.
                const auto &c = *reinterpret_cast<xcb_configure_request_event_t *>(e.get());
                const std::uint32_t all[] = {static_cast<std::uint32_t>(c.x),
                                             static_cast<std::uint32_t>(c.y),
                                             c.width,
                                             c.height,
                                             c.border_width,
                                             c.sibling,
                                             c.stack_mode};
                std::vector<std::uint32_t> values;
                values.reserve(std::size(all));
                for (unsigned bit = 0; bit < std::size(all); ++bit)
                    if (c.value_mask & (1U << bit))
                        values.push_back(all[bit]);
                xcb_configure_window(wm.c, c.window, c.value_mask, values.data());
            }
            if (doomed.count(w) != 0)
                xcb_destroy_window(wm.c, w);
            xcb_flush(wm.c);
        }
    };
    child run = spawn(stowin_argv(args), on(display));
    for (;;) {
        grant();
        if (ended(run)) {
            // A map the run asked for just before it ended is granted too:
            // its request reaches the manager before the answer to a sync
            // sent after the end.
            wm.sync();
            grant();
            return collect(run);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class TestManager : public Faults {
public:
    own_server server;
    std::unique_ptr<xclient> wm, app;

    void SetUp() override {
        Faults::SetUp();
        wm = std::make_unique<xclient>(server.display());
        app = std::make_unique<xclient>(server.display());
        ASSERT_TRUE(wm->ok() && app->ok());
        ASSERT_TRUE(wm->redirect());
    }
};

// Restore says which window did not come back, keeps its record, and does
// not claim that all came back.
TEST_F(TestManager, RestoreClaimsAllBackOnlyWhenAllCameBack) {
    const xcb_window_t granted = app->window("granted", false);
    const xcb_window_t refused = app->window("refused", false);
    for (xcb_window_t w : {granted, refused})
        app->mark(w);
    app->sync();
    write_file(history_path, bare_hex(granted) + "\n" + bare_hex(refused) + "\n");

    result r = under_test_manager(*wm, server.display(), {"restore"}, {granted});
    EXPECT_EQ(r.out, message(granted, removed));
    EXPECT_EQ(r.err, "[stowin] Window " + hex(refused) + " did not come back; try again\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(history_path), bare_hex(refused) + "\n");
    EXPECT_EQ(app->map_state(granted), XCB_MAP_STATE_VIEWABLE);
    EXPECT_TRUE(app->get(refused, app->marker_atom()).present);
}

// A client whose manager never lets go of it is not reported hidden: the
// hide fails and leaves it as it was, on screen, with no record and no mark.
TEST_F(TestManager, AHideThatTheManagerNeverTakesUpLeavesTheWindowAsItWas) {
    const xcb_window_t w = app->window("held", false);
    wm->set_wm_state(w, normal_state);
    wm->map(w);
    wm->sync();
    write_file(history_path, "abc\n");

    result r = under_test_manager(*wm, server.display(), {"hide", hex(w)}, {w});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[stowin] Window " + hex(w) +
                         " was not hidden: the window manager did not let go of it\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(history_path), "abc\n");
    EXPECT_EQ(app->map_state(w), XCB_MAP_STATE_VIEWABLE);
    EXPECT_FALSE(app->get(w, app->marker_atom()).present);
}

// A window destroyed while a run acts on it is said to be gone, in the
// tool's own words and with no raw X error, its record goes, and the run
// fails: hide writes none, and show, show last and restore drop the one
// there was. Restore still brings back the others and says all came back.
TEST_F(TestManager, AWindowDestroyedMeanwhileIsSaidToBeGoneAndLeavesNoRecord) {
    const std::uint32_t watch =
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(wm->c, wm->root, XCB_CW_EVENT_MASK, &watch);
    wm->sync();
    struct gone_case {
        std::vector<std::string> args; // %w stands for the window
        bool hidden;                   // marked and recorded first, unmapped
        int others;                    // hidden beside it, before and after it
    };
    const gone_case cases[] = {{{"hide", "%w"}, false, 0},
                               {{"show", "%w"}, true, 0},
                               {{"show", "last"}, true, 0},
                               {{"restore"}, true, 0},
                               {{"restore"}, true, 2}};
    for (const gone_case &c : cases) {
        const xcb_window_t w = app->window("doomed", false);
        std::vector<xcb_window_t> others;
        for (int i = 0; i < c.others; ++i)
            others.push_back(app->window("other", false));
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(a == "%w" ? hex(w) : a);
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : "") + " beside " +
                     std::to_string(c.others));
        if (c.hidden) {
            std::vector<xcb_window_t> order = others;
            order.insert(order.begin() + c.others / 2, w);
            std::string file;
            for (xcb_window_t h : order) {
                app->mark(h);
                file += bare_hex(h) + "\n";
            }
            write_file(history_path, file);
        } else {
            wm->set_wm_state(w, normal_state);
            wm->map(w);
            std::filesystem::remove(history_path);
        }
        wm->sync();
        app->sync();

        const std::set<xcb_window_t> granted(others.begin(), others.end());
        result r = under_test_manager(*wm, server.display(), args, granted, {w});
        std::string shown;
        for (xcb_window_t o : others)
            shown += message(o, removed);
        EXPECT_EQ(r.err, "[stowin] Window " + hex(w) + " no longer exists\n");
        EXPECT_EQ(r.out, args[0] == "restore" ? shown + restored : "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(app->map_state(w), -1) << "not destroyed after all";
        for (xcb_window_t o : others)
            EXPECT_EQ(app->map_state(o), XCB_MAP_STATE_VIEWABLE) << hex(o);
        EXPECT_EQ(read_file(history_path), "");
    }
}

// With no manager, a window destroyed by its client after restore found it
// and before the map reaches the server: the run is stopped at its last
// call before the maps, the window goes, and the run goes on. Waits for the
// server's answers are passed over: how many there are depends on timing,
// so their count would stop the run at another place in another run.
TEST_F(Faults, ARestoreTellsOfAWindowDestroyedWhileItRanAndBringsBackTheRest) {
    three_hidden d(*x, display);
    d.reset();
    std::vector<call> calls = trace_run(restore(d), display, work);
    std::optional<call> first = first_map_under_lock(calls);
    ASSERT_TRUE(first) << "the restore sent no maps";
    auto mapping = std::find_if(calls.begin(), calls.end(), [&](const call &c) {
        return c.name == first->name && c.nth == first->nth;
    });
    auto before = std::find_if(std::make_reverse_iterator(mapping), calls.rend(),
                               [](const call &c) { return c.name != "poll" && c.name != "recvmsg"; });
    ASSERT_TRUE(mapping != calls.end() && before != calls.rend());
    const call stop = *before;
    d.reset();

    const std::string log = (work / "stopped").string();
    child restoring = spawn(traced({"-o", log, "-e", "trace=" + stop.name, "-e",
                                    "inject=" + stop.name + ":signal=SIGSTOP:when=" +
                                        std::to_string(stop.nth)},
                                   restore(d)),
                            on(display));
    pid_t held = -1;
    bool stopped = eventually([&] { return (held = stopped_in(read_file(log))) > 0; });
    const xcb_window_t doomed = d.w[1];
    x->destroy(doomed);
    x->sync();
    if (stopped)
        kill(held, SIGCONT);
    result r = collect(restoring);
    ASSERT_TRUE(stopped) << "the restore never reached " << stop.text;

    EXPECT_EQ(r.err, "[stowin] Window " + hex(doomed) + " no longer exists\n");
    EXPECT_EQ(r.out, message(d.w[0], removed) + message(d.w[2], removed) + restored);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(x->map_state(d.w[0]), XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(x->map_state(d.w[2]), XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(read_file(history_path), "");
}

// The lock's queue left longer than one read (runs that gave up behind one
// that never ended), or of another type by some other program, holds no
// run up, and goes once the run that finds it is done.
TEST_F(Faults, ALockQueueLeftLongOrOfAnotherTypeHoldsNoRunUp) {
    const xcb_atom_t queue = x->atom("_STOWIN_LOCK");
    // Pairs of one window gone: any other would be as dead.
    const xcb_window_t gone = x->dead_window();
    std::string dead_pairs;
    for (std::uint32_t i = 0; i < 20000; ++i) {
        const std::uint32_t pair[] = {gone, i};
        dead_pairs.append(reinterpret_cast<const char *>(pair), sizeof pair);
    }
    const property left[] = {
        {.present = true, .type = XCB_ATOM_CARDINAL, .format = 32, .bytes = dead_pairs},
        {.present = true, .type = XCB_ATOM_STRING, .format = 8, .bytes = "not a queue"},
    };
    for (const property &p : left) {
        SCOPED_TRACE(p.format == 32 ? "long" : "of another type");
        x->put(x->root, queue, p);
        const xcb_window_t w = x->window("queued", true);
        result r = stowin({"hide", hex(w)}, testx::xvfb_display());
        EXPECT_EQ(r.out, message(w, added)) << r.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(x->get(x->root, queue).present) << "the queue stayed";
        EXPECT_EQ(stowin({"restore"}, testx::xvfb_display()).status, 0);
        x->destroy(w);
    }
}

// Items as a format-32 property holds them.
property cardinals(const std::vector<std::uint32_t> &items) {
    return {.present = true,
            .type = XCB_ATOM_CARDINAL,
            .format = 32,
            .bytes = std::string(reinterpret_cast<const char *>(items.data()), items.size() * 4)};
}

// Any client may write the queue. Whatever it leaves there, a change goes
// through at once with its own message, and the queue is gone after it:
// nothing counts as a run ahead but a window made as a run makes its own.
TEST_F(Faults, NoValueAnotherClientLeavesInTheQueueHoldsAChangeUp) {
    const xcb_atom_t queue = x->atom("_STOWIN_LOCK");
    // An ordinary window of another client, carrying the number of its pair
    // as a run's own window does.
    const xcb_window_t imitation = x->window("another client's", true);
    x->put(imitation, queue, cardinals({7}));
    std::vector<std::uint32_t> many;
    for (std::uint32_t i = 0; i < (4U << 20) - 4095; ++i)
        many.push_back(0x10000 + i);
    const struct {
        const char *what;
        std::vector<std::uint32_t> items;
    } left[] = {
        {"one item", {7}},
        {"three items", {7, 8, 9}},
        {"the root alone", {x->root}},
        {"the root's pair", {x->root, x->root}},
        {"another client's window with its number", {imitation, 7}},
        {"16 MB of distinct ids, of odd length", many},
    };
    std::vector<std::string> table;
    for (const auto &l : left) {
        x->put(x->root, queue, cardinals(l.items));
        const xcb_window_t w = x->window("queued", true);
        result hidden = stowin({"hide", hex(w)}, display);
        result shown = stowin({"show", hex(w)}, display);
        std::vector<std::string> faults;
        if (hidden.status != 0 || hidden.out != message(w, added) || !hidden.err.empty())
            faults.push_back("hide exited " + std::to_string(hidden.status) + ": " + hidden.err);
        if (shown.status != 0 || shown.out != message(w, removed) || !shown.err.empty())
            faults.push_back("show exited " + std::to_string(shown.status) + ": " + shown.err);
        if (x->map_state(w) != XCB_MAP_STATE_VIEWABLE)
            faults.push_back("not on screen");
        if (x->get(x->root, queue).present)
            faults.push_back("the queue stayed");
        if (!faults.empty())
            table.push_back(std::string(l.what) + "\t" + joined(faults));
        x->erase(x->root, "_STOWIN_LOCK");
        x->destroy(w);
    }
    EXPECT_TRUE(table.empty()) << "left in the queue\twhat broke\n" << rows(table);
}

// A hide under strace, stopped once it holds both locks: its first flock is
// the history's, taken after the server's.
child hide_stopped_in_lock(xcb_window_t w, const std::string &display, const std::string &log) {
    fs::remove(log);
    return spawn(traced({"-o", log, "-e", "trace=flock", "-e", "inject=flock:signal=SIGSTOP:when=1"},
                        {"hide", hex(w)}),
                 on(display));
}

// The queue deleted by another client under a run that holds the lock: no
// other run goes through beside it, and its release takes away no other
// run's place. A run let through by mistake would wait for the history's
// lock instead, and say so.
TEST_F(Faults, AQueueDeletedUnderTheHolderLetsNoOtherRunIn) {
    const xcb_atom_t queue = x->atom("_STOWIN_LOCK");
    const std::string busy = "[stowin] The display is locked by another process\n";
    fs::remove(history_path);
    std::vector<xcb_window_t> w;
    for (int i = 0; i < 4; ++i)
        w.push_back(x->window("w" + std::to_string(i), true));
    const std::string log_a = (work / "a").string();
    const std::string log_b = (work / "b").string();
    auto stopped = [](const std::string &log) {
        pid_t held = -1;
        return eventually([&] { return (held = stopped_in(read_file(log))) > 0; }) ? held : -1;
    };

    // A holds the lock, stopped, and the queue goes. B comes in behind A
    // all the same, and is stopped once it holds the lock; A lets go. C
    // must wait for B, though A's release found B's pair alone in the queue.
    child a = hide_stopped_in_lock(w[0], display, log_a);
    pid_t held_a = stopped(log_a);
    ASSERT_GT(held_a, 0);
    x->erase(x->root, "_STOWIN_LOCK");
    x->sync();
    child b = hide_stopped_in_lock(w[1], display, log_b);
    EXPECT_TRUE(eventually([&] { return x->get(x->root, queue).present; })) << "B never queued";
    kill(held_a, SIGCONT);
    result first = collect(a);
    EXPECT_EQ(first.out, message(w[0], added)) << first.err;
    pid_t held_b = stopped(log_b);
    EXPECT_GT(held_b, 0) << "B never took the lock after A";
    result c = stowin({"hide", hex(w[2])}, display);
    EXPECT_EQ(c.err, busy);
    EXPECT_EQ(c.status, 1);
    if (held_b > 0)
        kill(held_b, SIGCONT);
    result second = collect(b);
    EXPECT_EQ(second.out, message(w[1], added)) << second.err;
    EXPECT_EQ(read_file(history_path), bare_hex(w[0]) + "\n" + bare_hex(w[1]) + "\n");

    // A holds the lock, stopped past the wait, and the queue goes: D waits
    // for A, gives up, and leaves A's pair in the queue for whoever comes next.
    child a2 = hide_stopped_in_lock(w[2], display, log_a);
    held_a = stopped(log_a);
    ASSERT_GT(held_a, 0);
    x->erase(x->root, "_STOWIN_LOCK");
    x->sync();
    result d = stowin({"hide", hex(w[3])}, display);
    EXPECT_EQ(d.err, busy);
    EXPECT_EQ(d.status, 1);
    std::optional<std::vector<long>> left = x->values(x->root, "_STOWIN_LOCK");
    EXPECT_TRUE(left && left->size() >= 2) << "the queue does not show A again";
    result e = stowin({"hide", hex(w[3])}, display);
    EXPECT_EQ(e.err, busy) << "let in beside A";
    kill(held_a, SIGCONT);
    result third = collect(a2);
    EXPECT_EQ(third.out, message(w[2], added)) << third.err;
    for (xcb_window_t v : {w[2], w[3]})
        EXPECT_EQ(x->map_state(v), v == w[2] ? XCB_MAP_STATE_UNMAPPED : XCB_MAP_STATE_VIEWABLE);

    EXPECT_EQ(stowin({"restore"}, display).status, 0);
    EXPECT_FALSE(x->get(x->root, queue).present) << "the queue stayed";
}

// The run that a newcomer took the selection from ends before the newcomer
// has looked at it, and the server hands its window's id to a later run,
// queued behind the newcomer: the newcomer must not take that window for the
// one it came after, which would hold each of the two up behind the other.
// The later run is played by a client of the test, and the newcomer is
// stopped once its first write, the one that queues it, is made.
TEST_F(Faults, ARunWhoseIdALaterRunTakesHoldsNoOneUp) {
    const xcb_atom_t queue = x->atom("_STOWIN_LOCK");
    fs::remove(history_path);
    const xcb_window_t w = x->window("after a reused id", true);
    std::vector<call> calls = trace_run({"hide", hex(w)}, display, work);
    ASSERT_EQ(stowin({"show", hex(w)}, display).status, 0);
    auto queues = std::find_if(calls.begin(), calls.end(), [](const call &c) {
        return send_call(c) && c.text.find("iov_base=\"\\1\\0\\t\\0") != std::string::npos;
    });
    ASSERT_NE(queues, calls.end()) << "no write made the run's window";

    xclient other(display);
    ASSERT_TRUE(other.ok());
    const xcb_window_t id = xcb_generate_id(other.c);
    auto make_run_window = [&](std::uint32_t number) {
        const std::uint32_t override_redirect = 1;
        xcb_create_window(other.c, XCB_COPY_FROM_PARENT, id, other.root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
        xcb_change_property(other.c, XCB_PROP_MODE_REPLACE, id, queue, XCB_ATOM_CARDINAL, 32, 1,
                            &number);
    };
    make_run_window(1111);
    xcb_set_selection_owner(other.c, id, queue, XCB_CURRENT_TIME);
    other.sync();
    auto owner = [&] {
        auto r = owned(
            xcb_get_selection_owner_reply(x->c, xcb_get_selection_owner(x->c, queue), nullptr));
        return r ? r->owner : XCB_NONE;
    };

    const std::string log = (work / "stopped").string();
    child newcomer = spawn(
        traced({"-o", log, "-e", "trace=" + queues->name, "-e",
                "inject=" + queues->name + ":signal=SIGSTOP:when=" + std::to_string(queues->nth)},
               {"hide", hex(w)}),
        on(display));
    pid_t held = -1;
    bool stopped = eventually([&] { return (held = stopped_in(read_file(log))) > 0; });
    // Queued, and the selection taken from the run that ends now.
    bool queued = stopped && eventually([&] { return owner() != id && owner() != XCB_NONE; });
    xcb_destroy_window(other.c, id);
    make_run_window(2222);
    const std::uint32_t pair[] = {id, 2222};
    xcb_change_property(other.c, XCB_PROP_MODE_APPEND, other.root, queue, XCB_ATOM_CARDINAL, 32, 2,
                        pair);
    other.sync();
    if (stopped)
        kill(held, SIGCONT);
    result r = collect(newcomer);
    ASSERT_TRUE(stopped) << "the hide never reached " << queues->text;
    ASSERT_TRUE(queued) << "the hide never took the selection";

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, message(w, added));
    EXPECT_EQ(r.status, 0);
    xcb_destroy_window(other.c, id);
    other.sync();
    x->erase(x->root, "_STOWIN_LOCK");
    x->sync();
    EXPECT_EQ(stowin({"show", hex(w)}, display).status, 0);
}

// A run lets the next go as soon as its last change is sent, not when it
// ends: one stopped as it prints, after its release, holds no one up.
TEST_F(Faults, ARunStoppedAfterItsReleaseHoldsNoOneUp) {
    fs::remove(history_path);
    const xcb_window_t first = x->window("first", true);
    const xcb_window_t next = x->window("next", true);
    std::vector<call> calls = trace_run({"hide", hex(first)}, display, work);
    EXPECT_EQ(stowin({"show", hex(first)}, display).status, 0);
    auto printed = std::find_if(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "write" && (c.text.rfind("write(1<", 0) == 0 ||
                                     c.text.rfind("write(1,", 0) == 0);
    });
    ASSERT_TRUE(printed != calls.end()) << "no message in the trace";

    const std::string log = (work / "stopped").string();
    child held = spawn(traced({"-o", log, "-e", "trace=" + printed->name, "-e",
                               "inject=" + printed->name + ":signal=SIGSTOP:when=" +
                                   std::to_string(printed->nth)},
                              {"hide", hex(first)}),
                       on(display));
    pid_t pid = -1;
    bool stopped = eventually([&] { return (pid = stopped_in(read_file(log))) > 0; });
    result r = stowin({"hide", hex(next)}, display);
    if (stopped)
        kill(pid, SIGCONT);
    result held_result = collect(held);
    ASSERT_TRUE(stopped) << "never stopped as it printed";
    EXPECT_EQ(r.out, message(next, added)) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(held_result.status, 0) << held_result.err;
    EXPECT_EQ(stowin({"restore"}, display).status, 0);
}

// Every committed change raises the count on the first root by one, in the
// write that carries it; a listing changes nothing.
TEST_F(Faults, EveryCommittedChangeRaisesTheChangeCount) {
    fs::remove(history_path);
    const xcb_window_t a = x->window("a", true);
    const xcb_window_t b = x->window("b", true);
    auto count = [&] {
        std::optional<std::vector<long>> v = x->values(x->root, "_STOWIN_CHANGES");
        return v && !v->empty() ? (*v)[0] : 0L;
    };
    const std::vector<std::vector<std::string>> runs = {
        {"hide", hex(a)}, {"hide", hex(b)}, {"list"}, {"show", hex(a)},
        {"show", "last"}, {"hide", hex(a)}, {"restore"}, {"hide", hex(b)}, {"clear"},
    };
    for (const std::vector<std::string> &args : runs) {
        long before = count();
        result r = stowin(args, display);
        EXPECT_EQ(r.status, 0) << words(args) << ": " << r.err;
        EXPECT_EQ(count(), before + (args[0] == "list" ? 0 : 1)) << words(args);
    }
    // Killed as it is about to say so, a hide has already told of its
    // change: the notice went out with the change itself.
    std::vector<call> calls = trace_run({"hide", hex(a)}, display, work);
    EXPECT_EQ(stowin({"restore"}, display).status, 0);
    auto printed = std::find_if(calls.begin(), calls.end(), [](const call &c) {
        return c.name == "write" && (c.text.rfind("write(1<", 0) == 0 ||
                                     c.text.rfind("write(1,", 0) == 0);
    });
    ASSERT_TRUE(printed != calls.end()) << "no message in the trace";
    const call &next = *printed;
    long before = count();
    result killed = run(traced({"-e", "trace=" + next.name, "-e",
                                "inject=" + next.name + ":signal=SIGKILL:when=" +
                                    std::to_string(next.nth)},
                               {"hide", hex(a)}),
                        on(display));
    EXPECT_NE(killed.status, 0);
    EXPECT_NE(x->map_state(a), XCB_MAP_STATE_VIEWABLE) << "not hidden";
    EXPECT_EQ(count(), before + 1) << "hidden without telling";
    EXPECT_EQ(stowin({"restore"}, display).status, 0);
}

// ---- A huge mark -------------------------------------------------------------------

TEST_F(Faults, AMarkOfMillionsOfAtomsKeepsNoWindowFromComingBack) {
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < 4; ++i)
        windows.push_back(x->window("m" + std::to_string(i), true));
    fs::remove(history_path);
    for (xcb_window_t w : windows)
        ASSERT_EQ(stowin({"hide", hex(w)}, display).status, 0);

    // Another client makes one mark huge, a request at a time within the
    // server's maximum request length.
    constexpr std::uint32_t atoms = 5'000'000;
    {
        xclient other(display);
        ASSERT_TRUE(other.ok());
        const std::uint32_t most = xcb_get_maximum_request_length(other.c) - 8; // in 4-byte units
        std::vector<xcb_atom_t> chunk(std::min(atoms, most), XCB_ATOM_PRIMARY);
        for (std::uint32_t done = 0; done < atoms;) {
            auto n = std::min<std::uint32_t>(atoms - done, static_cast<std::uint32_t>(chunk.size()));
            xcb_change_property(other.c, XCB_PROP_MODE_APPEND, windows[1], other.marker_atom(),
                                XCB_ATOM_ATOM, 32, n, chunk.data());
            done += n;
        }
        other.sync();
        ASSERT_TRUE(other.ok());
    }
    ASSERT_EQ(x->get(windows[1], x->marker_atom()).bytes.size(), std::size_t{atoms} * 4);

    result r = stowin({"restore"}, display);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, restore_output(windows));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(x->map_states(windows), std::vector<int>(windows.size(), XCB_MAP_STATE_VIEWABLE));
    for (xcb_window_t w : windows)
        EXPECT_FALSE(x->marked(w)) << hex(w);
    EXPECT_EQ(read_file(history_path), "");
}

// ---- A huge client list -------------------------------------------------------

// Another client's million bogus entries in the manager's client list: the
// listing reads the list only as far as no desktop reaches, so its cost is
// bounded, and still lists the real client.
TEST_F(TestManager, AHugeClientListCostsTheListingNoMoreThanItsBound) {
    const xcb_window_t check = wm->window("check", false);
    for (xcb_window_t w : {wm->root, check})
        wm->set_windows(w, "_NET_SUPPORTING_WM_CHECK", {check});
    const xcb_window_t client = app->window("listed", false);
    wm->set_wm_state(client, normal_state);
    wm->map(client);

    const xcb_atom_t list = wm->atom("_NET_CLIENT_LIST");
    wm->set_windows(wm->root, "_NET_CLIENT_LIST", {client});
    const std::uint32_t most = xcb_get_maximum_request_length(wm->c) - 8; // in 4-byte units
    std::uint32_t bogus = 0;
    auto grow_to = [&](std::uint32_t count) {
        std::vector<xcb_window_t> chunk;
        while (bogus < count) {
            chunk.clear();
            for (std::uint32_t i = 0; i < most && bogus + i < count; ++i)
                chunk.push_back(0x10000000 + bogus + i); // no window has these ids
            xcb_change_property(wm->c, XCB_PROP_MODE_APPEND, wm->root, list, XCB_ATOM_WINDOW,
                                32, static_cast<std::uint32_t>(chunk.size()), chunk.data());
            bogus += static_cast<std::uint32_t>(chunk.size());
        }
        wm->sync();
        return wm->get(wm->root, list).bytes.size() == std::size_t{count + 1} * 4;
    };
    // Read whole, a million took 700 MB and 18 s. Bounded, twice as many ask
    // the server exactly what one million do: the bytes the listing writes to
    // its connection, a count that no noise changes.
    const std::string log = (work / "asked").string();
    std::vector<long> asked;
    for (std::uint32_t count : {1'000'000U, 2'000'000U}) {
        SCOPED_TRACE(std::to_string(count) + " bogus clients");
        ASSERT_TRUE(grow_to(count));
        result r = run(traced({"-y", "-e", "trace=write,writev,sendmsg,sendto", "-o", log}, {}),
                       on(server.display()));
        EXPECT_EQ(r.out, hex(client) + " \tlisted\n");
        EXPECT_EQ(r.status, 0) << r.err;
        long bytes = 0;
        for (const call &c : parse_trace(read_file(log)))
            if (c.socket && c.text.rfind(" = ") != std::string::npos)
                bytes += std::stol(c.text.substr(c.text.rfind(" = ") + 3));
        asked.push_back(bytes);
    }
    EXPECT_EQ(asked[0], asked[1]);
    EXPECT_LT(asked[0], 4L << 20) << "bytes asked of the server";
}

// ---- Closed descriptors, a closed pipe, a stopped server -----------------------

// Descriptors 0, 1 and 2 closed by the caller: nothing printed reaches the
// X connection or the history, and each command does its work.
TEST_F(Faults, EveryCommandDoesItsWorkWithStandardDescriptorsClosed) {
    three_hidden d(*x, display);
    const xcb_window_t hidden = d.w[1];
    const xcb_window_t shown = d.w[3];
    std::string without_hidden;
    for (unsigned long id : parse_strictly(d.file).ids)
        if (id != hidden)
            without_hidden += bare_hex(id) + "\n";
    const xcb_window_t gone = x->window("gone", false);
    xcb_destroy_window(x->c, gone);
    x->sync();
    struct command_row {
        std::vector<std::string> args;
        int status;
        std::string file; // the history after it
    };
    const command_row rows[] = {
        {{}, 0, d.file},
        {{"list"}, 0, d.file},
        {{"hide", hex(shown)}, 0, d.file + bare_hex(shown) + "\n"},
        {{"show", hex(hidden)}, 0, without_hidden},
        {{"show", hex(gone)}, 1, d.file}, // complains while the history is open
        {{"restore"}, 0, ""},
        {{"clear"}, 0, ""},
    };
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
    for (const command_row &row : rows) {
        for (const std::vector<int> &closed : closings) {
            SCOPED_TRACE(words(row.args) + ", closed " + ::testing::PrintToString(closed));
            d.reset();
            run_options options = on(display);
            options.closed = closed;
            result r = run(stowin_argv(row.args), options);
            EXPECT_EQ(r.status, row.status) << r.err;
            EXPECT_EQ(read_file(history_path), row.file);
            // clear leaves them hidden and unrecorded, as it should.
            if (row.args != std::vector<std::string>{"clear"}) {
                EXPECT_EQ(joined(d.broken({})), "");
            }
            if (row.args.size() == 2 && row.args[0] == "hide") {
                EXPECT_EQ(x->map_state(shown), XCB_MAP_STATE_UNMAPPED);
            }
            if (row.args.size() == 2 && row.args[1] == hex(hidden)) {
                EXPECT_EQ(x->map_state(hidden), XCB_MAP_STATE_VIEWABLE);
            }
        }
    }
}

// A reader that has gone: the command still does its work, and ends with
// the status and message for a failed write, not killed by SIGPIPE.
TEST_F(Faults, AClosedPipeOnStandardOutputIsAFailedWrite) {
    three_hidden d(*x, display);
    const std::string failed =
        std::string("[stowin] Cannot write to standard output: ") + std::strerror(EPIPE) + "\n";
    const std::vector<std::vector<std::string>> commands = {
        {}, {"list"}, {"help"}, {"hide", hex(d.w[3])}, {"restore"}};
    for (const auto &args : commands) {
        SCOPED_TRACE(words(args));
        d.reset();
        run_options options = on(display);
        options.broken_output = true;
        result r = run(stowin_argv(args), options);
        EXPECT_EQ(r.err, failed);
        EXPECT_EQ(r.status, 1);
        if (args.size() == 2) {
            EXPECT_EQ(x->map_state(d.w[3]), XCB_MAP_STATE_UNMAPPED);
        }
    }
    EXPECT_EQ(x->map_states(d.w), std::vector<int>(d.w.size(), XCB_MAP_STATE_VIEWABLE));
    EXPECT_EQ(read_file(history_path), "");
}

// A server stopped before the command starts: every command gives up
// within the bound, says why, and changes nothing.
TEST_F(Faults, AServerStoppedBeforeTheRunEndsEveryCommandWithinTheBound) {
    own_server stopped;
    xclient sx(stopped.display());
    ASSERT_TRUE(sx.ok());
    const xcb_window_t w = sx.window("on a stopped server", true);
    const xcb_window_t hidden = sx.window("hidden there", true);
    ASSERT_EQ(stowin({"hide", hex(hidden)}, stopped.display()).status, 0);
    const std::string file = read_file(history_path);
    ASSERT_TRUE(stopped.stop());

    const std::vector<std::vector<std::string>> commands = {
        {},           {"list"},    {"hide", hex(w)}, {"show", hex(hidden)},
        {"show", "last"}, {"restore"}, {"clear"},
    };
    std::vector<child> runs;
    for (const auto &args : commands)
        runs.push_back(spawn(stowin_argv(args), on(stopped.display())));
    std::vector<result> results;
    for (const child &c : runs)
        results.push_back(collect(c));
    stopped.resume();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(words(commands[i]));
        EXPECT_EQ(results[i].err, "[stowin] The X server did not answer within 3 s\n");
        EXPECT_EQ(results[i].out, "");
        EXPECT_EQ(results[i].status, 1);
    }
    EXPECT_EQ(read_file(history_path), file);
    EXPECT_EQ(sx.map_state(w), XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(sx.map_state(hidden), XCB_MAP_STATE_UNMAPPED);
    EXPECT_TRUE(sx.marked(hidden));
}

} // namespace
