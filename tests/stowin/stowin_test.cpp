// SPDX-License-Identifier: MIT
// Runs the built stowin as a process against a private Xvfb with real
// windows, and checks its bytes, exit status, history file and map states.

// gtest first: Xlib defines macros such as None and Bool that break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

const std::string history_path = STOWIN_HISTORY;

using namespace harness;

class Stowin : public ::testing::Test {
public:
    Display *x = nullptr;
    std::vector<Window> created;
    fs::path work;

    void SetUp() override {
        x = XOpenDisplay(testx::xvfb_display().c_str());
        ASSERT_NE(x, nullptr);
        fs::remove(history_path);
        char dir[] = "/tmp/stowin-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work = dir;
    }

    void TearDown() override {
        for (Window w : created)
            XDestroyWindow(x, w);
        XSync(x, False);
        XCloseDisplay(x);
        fs::remove(history_path);
        fs::remove_all(work);
    }

    result run(const std::vector<std::string> &args, run_options options = on_display()) {
        return harness::run(stowin_argv(args), options);
    }

    static run_options on_display() {
        run_options options;
        options.display = testx::xvfb_display();
        return options;
    }

    void set_property(Window w, const char *property, const char *type, const std::string &value) {
        XChangeProperty(x, w, XInternAtom(x, property, False), XInternAtom(x, type, False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(value.data()),
                        static_cast<int>(value.size()));
    }

    // A top-level window; a name left out is not set at all.
    Window make_window(std::optional<std::string> net_name, std::optional<std::string> wm_name,
                       bool mapped = true) {
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 50, 50, 0, 0, 0);
        if (net_name)
            set_property(w, "_NET_WM_NAME", "UTF8_STRING", *net_name);
        if (wm_name)
            set_property(w, "WM_NAME", "STRING", *wm_name);
        if (mapped)
            XMapWindow(x, w);
        XSync(x, False);
        created.push_back(w);
        return w;
    }

    Window named_window(const std::string &name) { return make_window(name, std::nullopt); }

    // A window id that no longer names a window.
    Window dead_window() {
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 5, 5, 0, 0, 0);
        XDestroyWindow(x, w);
        XSync(x, False);
        return w;
    }

    int map_state(Window w) {
        XWindowAttributes a;
        XSync(x, False);
        return XGetWindowAttributes(x, w, &a) != 0 ? a.map_state : -1;
    }

    bool mapped(Window w) { return map_state(w) == IsViewable; }
};

std::string window_line(Window w, const std::string &name) { return hex(w) + " \t" + name + "\n"; }

std::string message(Window w, const char *ending) { return "[stowin] Window " + hex(w) + ending; }

const char *const added = " added to history and hidden\n";
const char *const already = " is already hidden\n";
const char *const removed = " removed from history and shown\n";
const char *const not_hidden = " was not in hidden history\n";
const char *const restored = "[stowin] Restored all hidden windows and cleared history\n";

std::string missing(Window w) { return "[stowin] Window " + hex(w) + " does not exist\n"; }

// ---- Listing, help and the command table ---------------------------------

TEST_F(Stowin, ListsOnlyNamedViewableWindowsInStackingOrder) {
    Window both = make_window("net name", "wm name");
    make_window(std::nullopt, std::nullopt);           // nameless: skipped
    Window wm_only = make_window(std::nullopt, "old style");
    make_window("unmapped", "unmapped", false);        // not viewable: skipped
    Window empty_net = make_window("", "fallback");    // empty first try
    Window cut = make_window(std::string("abc\0def", 7), std::nullopt);
    // UTF-8 and tabs pass through; a control byte shows as '?'.
    Window raw = make_window("caf\xc3\xa9 \t\x01", std::nullopt);

    result r = run({});
    EXPECT_EQ(r.out, window_line(both, "net name") + window_line(wm_only, "old style") +
                         window_line(empty_net, "fallback") + window_line(cut, "abc") +
                         window_line(raw, "caf\xc3\xa9 \t?"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, ListingWithNothingToShowPrintsNothing) {
    make_window(std::nullopt, std::nullopt);
    make_window("hidden", "hidden", false);
    // Mapped, but inside an unmapped parent: not a top-level window either way.
    Window parent = make_window("parent", std::nullopt, false);
    Window child = XCreateSimpleWindow(x, parent, 0, 0, 5, 5, 0, 0, 0);
    set_property(child, "_NET_WM_NAME", "UTF8_STRING", "child");
    XMapWindow(x, child);
    EXPECT_EQ(map_state(child), IsUnviewable);

    result r = run({});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, HelpPrintsTheUsageText) {
    result r = run({"help"});
    EXPECT_EQ(r.out, "stowin - hide/show windows from tray\n"
                     "\n"
                     "Usage:\n"
                     "  stowin            List visible windows\n"
                     "  stowin hide <win> Hide window <win> (hex id)\n"
                     "  stowin show <win> Show window <win> (hex id)\n"
                     "  stowin restore    Show all hidden windows\n"
                     "  stowin list       List hidden windows\n"
                     "  stowin clear      Clear hidden windows history\n"
                     "  stowin help       Show this help message\n");
    EXPECT_EQ(r.out.size(), 356U);
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, UnknownCommandsChangeNothing) {
    Window w = named_window("w");
    write_file(history_path, "abc\n");
    const std::vector<std::vector<std::string>> calls = {
        {"help", "x"}, {"hide"},           {"show", "1", "2"}, {"HIDE", hex(w)},
        {"bogus"},     {"list", "extra"},  {"clear", "x"},     {"restore", hex(w)},
        {"hide", hex(w), hex(w)},
    };
    for (const auto &args : calls) {
        result r = run(args);
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size()) + " arguments");
        EXPECT_EQ(r.out, "[stowin] Unknown command. Use 'stowin help' for usage.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(mapped(w));
    EXPECT_EQ(read_file(history_path), "abc\n");
}

TEST_F(Stowin, WithoutADisplayEveryCommandFails) {
    write_file(history_path, "abc\n");
    const std::vector<std::vector<std::string>> calls = {
        {}, {"help"}, {"list"}, {"clear"}, {"restore"}, {"hide", "0x1"}, {"show", "1"}, {"bogus"},
    };
    for (const auto &args : calls) {
        result r = run(args, {});
        EXPECT_EQ(r.err, "Failed to open X display\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(history_path), "abc\n");
}

// ---- Hide and show --------------------------------------------------------

TEST_F(Stowin, HideRecordsAndUnmapsEvenWhenAlreadyRecorded) {
    Window a = named_window("a");
    Window b = named_window("b");

    result r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, added));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(a), IsUnmapped);

    EXPECT_EQ(run({"hide", hex(b)}).out, message(b, added));
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");

    XMapWindow(x, a);
    ASSERT_TRUE(mapped(a));
    r = run({"hide", hex(a)});
    EXPECT_EQ(r.out, message(a, already));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(map_state(a), IsUnmapped);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n" + bare_hex(b) + "\n");
}

TEST_F(Stowin, ShowRemovesFromHistoryAndMaps) {
    Window a = named_window("a");
    Window b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});

    result r = run({"show", hex(a)});
    EXPECT_EQ(r.out, message(a, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n");
}

TEST_F(Stowin, ShowOfAWindowNeverHiddenMapsItAndLeavesTheFile) {
    Window a = make_window("a", std::nullopt, false);
    Window b = named_window("b");
    run({"hide", hex(b)});
    struct stat before {};
    ASSERT_EQ(stat(history_path.c_str(), &before), 0);

    result r = run({"show", hex(a)});
    EXPECT_EQ(r.out, message(a, not_hidden));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    struct stat after {};
    ASSERT_EQ(stat(history_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n");

    // With no history at all, no file appears.
    fs::remove(history_path);
    EXPECT_EQ(run({"show", hex(a)}).out, message(a, not_hidden));
    EXPECT_FALSE(fs::exists(history_path));
}

TEST_F(Stowin, IdsConvertInHexDecimalAndOctal) {
    Window w = named_window("w");
    char decimal[32], octal[32], upper[32];
    std::snprintf(decimal, sizeof decimal, "%lu", w);
    std::snprintf(octal, sizeof octal, "0%lo", w);
    std::snprintf(upper, sizeof upper, "0X%lX", w);
    for (std::string form : {hex(w), std::string(decimal), std::string(octal), std::string(upper),
                             " \t" + hex(w)}) {
        SCOPED_TRACE(form);
        result r = run({"hide", form});
        EXPECT_EQ(r.out, message(w, added));
        EXPECT_EQ(map_state(w), IsUnmapped);
        EXPECT_EQ(run({"show", form}).out, message(w, removed));
        EXPECT_TRUE(mapped(w));
    }
}

TEST_F(Stowin, InvalidIdsAreRefusedWithoutTouchingAnything) {
    Window w = named_window("w");
    write_file(history_path, bare_hex(w) + "\n");
    const std::string too_big = "0x100000000";
    for (std::string arg : {"2c", "", "0x", "x2c", "+44", "-44", "44 ", "44abc", "0x2g", "09",
                            too_big.c_str(), "99999999999999999999999"}) {
        for (const char *command : {"hide", "show"}) {
            SCOPED_TRACE(std::string(command) + " '" + arg + "'");
            result r = run({command, arg});
            EXPECT_EQ(r.err, "[stowin] Invalid window id: " + arg + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
    EXPECT_EQ(read_file(history_path), bare_hex(w) + "\n");
    EXPECT_TRUE(mapped(w));
}

// ---- History commands -----------------------------------------------------

TEST_F(Stowin, ListShowsRecordedWindowsWithTheirNames) {
    EXPECT_EQ(run({"list"}).out, "[stowin] No hidden windows\n");

    Window a = make_window("net a", "wm a");
    Window b = make_window(std::nullopt, "wm b");
    Window nameless = make_window(std::nullopt, std::nullopt);
    for (Window w : {a, b, nameless})
        run({"hide", hex(w)});

    result r = run({"list"});
    EXPECT_EQ(r.out, window_line(a, "net a") + window_line(b, "wm b") + window_line(nameless, ""));
    EXPECT_EQ(r.status, 0);
}

// The menu recipe: a line's first field is the id, whatever the name holds.
// `sed -n Np` stands in for the menu, choosing line N.
TEST_F(Stowin, ALinesFirstFieldPickedFromAMenuNamesItsWindow) {
    Window a = named_window("0x1 two words");
    Window b = named_window("b\twith a tab");
    Window c = named_window(" c");
    auto pick = [&](const std::string &command, const std::string &from, int line) {
        const std::string script = "\"$0\" " + command + " \"$(\"$0\" " + from + " | sed -n " +
                                   std::to_string(line) + "p | cut -d' ' -f1)\"";
        return harness::run({"sh", "-c", script, STOWIN_BIN}, on_display());
    };

    result r = pick("hide", "", 2);
    EXPECT_EQ(r.out, message(b, added));
    EXPECT_EQ(r.status, 0);
    run({"hide", hex(a)});
    run({"hide", hex(c)});

    r = pick("show", "list", 3);
    EXPECT_EQ(r.out, message(c, removed));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(c));
    EXPECT_FALSE(mapped(a));
    EXPECT_FALSE(mapped(b));
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n" + bare_hex(a) + "\n");
}

TEST_F(Stowin, HistoryIsReadLenientlyAndWrittenCanonically) {
    Window a = named_window("a");
    Window b = named_window("b");
    Window c = named_window("c");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    // White space, a prefix in capitals, trailing junk, an empty line and no
    // final line feed.
    write_file(history_path, "  0X" + bare_hex(a) + "junk\n\n" + bare_hex(b));
    EXPECT_EQ(run({"list"}).out, window_line(a, "a") + window_line(b, "b"));

    EXPECT_EQ(run({"hide", hex(c)}).out, message(c, added));
    EXPECT_EQ(read_file(history_path),
              bare_hex(a) + "\n" + bare_hex(b) + "\n" + bare_hex(c) + "\n");

    // Every copy of a duplicated id goes.
    write_file(history_path, bare_hex(a) + "\n" + bare_hex(b) + "\n" + bare_hex(a) + "\n");
    EXPECT_EQ(run({"show", hex(a)}).out, message(a, removed));
    EXPECT_EQ(read_file(history_path), bare_hex(b) + "\n");
}

TEST_F(Stowin, ClearEmptiesTheHistoryAndMapsNothing) {
    std::vector<Window> windows = {named_window("a"), named_window("b"), named_window("c")};
    for (Window w : windows)
        run({"hide", hex(w)});

    result r = run({"clear"});
    EXPECT_EQ(r.out, "[stowin] Cleared hidden windows history\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(history_path));
    EXPECT_EQ(fs::file_size(history_path), 0U);
    for (Window w : windows)
        EXPECT_EQ(map_state(w), IsUnmapped);
    EXPECT_EQ(run({"list"}).out, "[stowin] No hidden windows\n");
}

TEST_F(Stowin, RestoreShowsEveryRecordedWindowInOrder) {
    Window a = named_window("a");
    Window b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});

    result r = run({"restore"});
    EXPECT_EQ(r.out, message(a, removed) + message(b, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_TRUE(mapped(b));
    EXPECT_EQ(fs::file_size(history_path), 0U);
}

TEST_F(Stowin, RestoreWithNoHistoryLeavesAnEmptyFile) {
    for (bool file_exists : {false, true}) {
        if (file_exists)
            write_file(history_path, "");
        result r = run({"restore"});
        EXPECT_EQ(r.out, restored);
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(fs::exists(history_path));
        EXPECT_EQ(fs::file_size(history_path), 0U);
        fs::remove(history_path);
    }
}

// ---- Dead and mistyped ids ------------------------------------------------

TEST_F(Stowin, HideOfAMissingWindowRecordsNothing) {
    Window gone = dead_window();
    result r = run({"hide", hex(gone)});
    EXPECT_EQ(r.err, missing(gone));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(history_path));
}

TEST_F(Stowin, ShowOfAMissingWindowDropsItFromTheHistory) {
    Window a = named_window("a");
    Window gone = dead_window();
    write_file(history_path, bare_hex(gone) + "\n" + bare_hex(a) + "\n");

    result r = run({"show", hex(gone)});
    EXPECT_EQ(r.err, missing(gone));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(history_path), bare_hex(a) + "\n");
}

TEST_F(Stowin, ListShowsADeadIdWithAnEmptyName) {
    Window a = named_window("a");
    run({"hide", hex(a)});
    Window gone = dead_window();
    write_file(history_path, bare_hex(gone) + "\n" + bare_hex(a) + "\n");

    result r = run({"list"});
    EXPECT_EQ(r.out, window_line(gone, "") + window_line(a, "a"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stowin, RestoreGoesOnPastAMissingWindow) {
    Window a = named_window("a");
    Window b = named_window("b");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    Window gone = dead_window();
    write_file(history_path, bare_hex(a) + "\n" + bare_hex(gone) + "\n" + bare_hex(b) + "\n");

    result r = run({"restore"});
    EXPECT_EQ(r.out, message(a, removed) + message(b, removed) + restored);
    EXPECT_EQ(r.err, missing(gone));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(mapped(a));
    EXPECT_TRUE(mapped(b));
    EXPECT_EQ(fs::file_size(history_path), 0U);
}

// ---- The history file's safety --------------------------------------------

TEST_F(Stowin, NewHistoryFileIsPrivate) {
    Window a = named_window("a");
    mode_t old = umask(0);
    run({"hide", hex(a)});
    umask(old);
    struct stat st {};
    ASSERT_EQ(lstat(history_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600U);
}

// A path that is not our own regular file reads as empty and is never
// written; what it points at stays as it was.
void expect_untrusted_history(Stowin &t, Window a, const std::string &reason,
                              const std::function<void()> &check_unchanged) {
    result r = t.run({"list"});
    EXPECT_EQ(r.out, "[stowin] No hidden windows\n");
    EXPECT_EQ(r.status, 0);

    const std::string failure =
        "[stowin] Cannot write history file " + history_path + ": " + reason + "\n";
    r = t.run({"hide", hex(a)});
    EXPECT_EQ(r.err, failure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(t.mapped(a));

    for (const char *command : {"clear", "restore"}) {
        r = t.run({command});
        EXPECT_EQ(r.err, failure) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.status, 1) << command;
    }
    check_unchanged();
}

TEST_F(Stowin, NeverFollowsALinkAtTheHistoryPath) {
    Window a = named_window("a");
    Window b = named_window("b");
    fs::path target = work / "target";
    const std::string content = bare_hex(b) + "\n";
    write_file(target, content);
    fs::create_symlink(target, history_path);

    expect_untrusted_history(*this, a, std::strerror(ELOOP), [&] {
        EXPECT_EQ(read_file(target), content);
        EXPECT_TRUE(fs::is_symlink(history_path));
    });
    EXPECT_TRUE(mapped(b));
}

TEST_F(Stowin, IgnoresAHistoryFileOwnedBySomeoneElse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    Window a = named_window("a");
    Window b = named_window("b");
    const std::string content = bare_hex(b) + "\n";
    write_file(history_path, content);
    ASSERT_EQ(chown(history_path.c_str(), 65534, 65534), 0);

    expect_untrusted_history(*this, a, std::strerror(EPERM),
                             [&] { EXPECT_EQ(read_file(history_path), content); });
    EXPECT_TRUE(mapped(b));
}

TEST_F(Stowin, IgnoresAHardLinkAtTheHistoryPath) {
    Window a = named_window("a");
    const std::string victim = history_path + ".victim";
    const std::string content = "abc\n";
    write_file(victim, content);
    ASSERT_EQ(link(victim.c_str(), history_path.c_str()), 0);
    expect_untrusted_history(*this, a, std::strerror(EPERM),
                             [&] { EXPECT_EQ(read_file(victim), content); });
    fs::remove(victim);
}

TEST_F(Stowin, IgnoresAHistoryPathThatIsNotARegularFile) {
    Window a = named_window("a");
    ASSERT_EQ(mkfifo(history_path.c_str(), 0600), 0);
    expect_untrusted_history(*this, a, std::strerror(EPERM), [&] {
        EXPECT_TRUE(fs::is_fifo(history_path));
    });
}

// ---- Failed writes --------------------------------------------------------

TEST_F(Stowin, AFailedWriteIsReportedAndNoWindowIsLost) {
    Window a = named_window("a");
    Window b = named_window("b");
    Window c = named_window("c");
    run({"hide", hex(a)});
    run({"hide", hex(b)});
    const std::string content = bare_hex(a) + "\n" + bare_hex(b) + "\n";
    const std::string failure =
        "[stowin] Cannot write history file " + history_path + ": " + std::strerror(EFBIG) + "\n";
    run_options no_writes = on_display();
    no_writes.file_size_limit = true;

    result r = run({"hide", hex(c)}, no_writes);
    EXPECT_EQ(r.err, failure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(mapped(c));

    r = run({"show", hex(a)}, no_writes);
    EXPECT_EQ(r.err, failure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);

    EXPECT_EQ(read_file(history_path), content);
    EXPECT_EQ(map_state(a), IsUnmapped);
    EXPECT_EQ(map_state(b), IsUnmapped);

    // All that restore writes is an empty file, which fits any limit.
    r = run({"restore"}, no_writes);
    EXPECT_EQ(r.out, message(a, removed) + message(b, removed) + restored);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(mapped(a));
    EXPECT_TRUE(mapped(b));
    EXPECT_EQ(read_file(history_path), "");
}

// ---- Shell completion -----------------------------------------------------

TEST_F(Stowin, CompletionOffersCommandsVisibleWindowsAndRecordedOnes) {
    Window a = named_window("a");
    Window b = named_window("b");
    make_window("unmapped", std::nullopt, false);
    run({"hide", hex(b)});
    auto complete = [](const std::string &words, int current) {
        std::string script = "source '" STOWIN_COMPLETION "'; COMP_WORDS=(" + words +
                             "); COMP_CWORD=" + std::to_string(current) +
                             "; _stowin; printf '%s\\n' \"${COMPREPLY[@]}\"";
        return harness::run({"bash", "-c", script}, on_display()).out;
    };
    EXPECT_EQ(complete("'" STOWIN_BIN "' ''", 1), "hide\nshow\nrestore\nlist\nclear\nhelp\n");
    EXPECT_EQ(complete("'" STOWIN_BIN "' re", 1), "restore\n");
    EXPECT_EQ(complete("'" STOWIN_BIN "' hide ''", 2), hex(a) + "\nactive\n");
    EXPECT_EQ(complete("'" STOWIN_BIN "' show ''", 2), hex(b) + "\nlast\n");
}

// ---- Overlapping runs -----------------------------------------------------

TEST_F(Stowin, OverlappingHidesLoseNothing) {
    constexpr int runs = 64;
    std::vector<Window> windows;
    for (int i = 0; i < runs; ++i)
        windows.push_back(named_window("w" + std::to_string(i)));

    std::vector<child> children;
    for (int i = 0; i < runs; ++i)
        children.push_back(spawn(stowin_argv({"hide", hex(windows[i])}), on_display()));
    for (int i = 0; i < runs; ++i) {
        result r = collect(children[i]);
        EXPECT_EQ(r.out, message(windows[i], added)) << r.err;
        EXPECT_EQ(r.status, 0);
    }

    const std::string text = read_file(history_path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), runs);
    std::istringstream lines(text);
    std::vector<std::string> recorded{std::istream_iterator<std::string>(lines), {}};
    std::sort(recorded.begin(), recorded.end());
    std::vector<std::string> expected;
    for (Window w : windows)
        expected.push_back(bare_hex(w));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
    for (Window w : windows)
        EXPECT_EQ(map_state(w), IsUnmapped);
}

} // namespace
