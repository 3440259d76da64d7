// SPDX-License-Identifier: MIT
// Nothing is lost: the tray host goes and another comes, no tray at all,
// stowin-tray killed or signalled, a second instance, the server gone, and
// other clients' bad input or forged messages.

#include <gtest/gtest.h>

#include <csignal>

#include "eventually.h"
#include "messages.h"
#include "tray.h"

using namespace harness;
using namespace tray;

namespace {

// Starts stowin-tray on a test desktop, disturbs it or what it depends on, and checks that hidden
// windows stay hidden and recorded while their icons go or come back. The fixture's t holds the
// tray, its host and the desktop d: a test opens them, hides windows, breaks one part, then polls
// with the eventually helpers, since the programs and the server each run at their own pace. The
// tray's messages are counted or compared on its error output, so these strings must match its
// text byte for byte, newline included.
const std::string no_tray = "[stowin-tray] No system tray is running; waiting for one\n";
const std::string already = "[stowin-tray] Already running on this display\n";
const std::string server_gone = "[stowin-tray] The X server closed the connection\n";

// Both helpers report a skip or a failure as XCB_NONE, because GTEST_SKIP and gtest's fatal
// assertions return only from the function they stand in. A test that gets XCB_NONE has to return
// at once.
class Lost : public TrayTest {
protected:
    // With no tray running, a window hidden and the tray started, which
    // says once that it waits; the window.
    xcb_window_t hidden_with_no_tray(const std::string &name) {
        // The false leaves the tray unstarted, so its first run finds the host already killed and
        // a window already hidden.
        open("trayer", false);
        if (IsSkipped() || HasFatalFailure())
            return XCB_NONE;
        t->kill_host();
        xcb_window_t w = client(*t->d, name, 200, 200);
        hide(*t->d, w);
        // EXPECT_ and not ASSERT_, which gtest allows only in functions returning void. HasFailure
        // below counts these non-fatal failures, which HasFatalFailure would let through.
        EXPECT_TRUE(t->start_tray());
        EXPECT_TRUE(eventually([&] { return count_lines(*t->tray, no_tray) == 1; }))
            << errors(*t->tray);
        return HasFailure() ? XCB_NONE : w;
    }

    // In trayer, a window hidden and its icon docked; the window.
    xcb_window_t docked_window(const std::string &name) {
        open("trayer");
        if (IsSkipped() || HasFatalFailure())
            return XCB_NONE;
        xcb_window_t w = client(*t->d, name, 200, 200);
        hide(*t->d, w);
        EXPECT_TRUE(eventually_icons(t->d->x, {w}));
        return HasFailure() ? XCB_NONE : w;
    }
};

// Three hidden windows, their icons docked.
std::vector<long> three_hidden(desktop &d) {
    // The windows are placed at x = 100, 250 and 400. The ids keep the order of hiding, and a
    // comparison with hidden_now checks that order as well as the members.
    std::vector<long> ids;
    for (int i = 0; i < 3; ++i) {
        xcb_window_t w =
            client(d, "hidden " + std::to_string(i), static_cast<std::int16_t>(100 + 150 * i), 200);
        hide(d, w);
        ids.push_back(w);
    }
    EXPECT_TRUE(eventually_icons(d.x, ids));
    return ids;
}

struct restart_case {
    const char *first;
    const char *then;
};

// The pairs cover a change to a different host program and a restart of the same one.
const restart_case restarts[] = {{"trayer", "tint2"}, {"trayer", "trayer"}, {"tint2", "tint2"}};

TEST_F(Lost, ATrayHostReplacedGetsEveryIconAndNoWindowChanges) {
    for (const restart_case &c : restarts) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.then);
        if (!host_installed(host(c.first)) || !host_installed(host(c.then)))
            GTEST_SKIP() << c.first << " or " << c.then << " is not installed";
        open(c.first);
        ASSERT_FALSE(HasFatalFailure());
        desktop &d = *t->d;
        std::vector<long> ids = three_hidden(d);
        t->kill_host();
        ASSERT_TRUE(t->start_host(host(c.then)));
        EXPECT_TRUE(eventually_icons(d.x, ids));
        EXPECT_EQ(hidden_now(d), ids) << "the restart hid or showed a window";
        EXPECT_FALSE(ended(*t->tray)) << errors(*t->tray);
        // Lets go of this pair's whole setup before the next open. d refers into it, so nothing
        // after this line may use d.
        t.reset();
    }
}

TEST_F(Lost, WithNoTrayItSaysSoOnceAndDocksWhenOneStarts) {
    xcb_window_t w = hidden_with_no_tray("waits for a tray");
    if (w == XCB_NONE)
        return;
    desktop &d = *t->d;
    xcb_window_t v = client(d, "hidden meanwhile", 350, 200);
    // A hide while the tray is still waiting: it must neither repeat the message nor be forgotten,
    // so the count below stays at 1 and both icons dock.
    hide(d, v);
    ASSERT_TRUE(t->start_host(host("trayer")));
    EXPECT_TRUE(eventually_icons(d.x, {w, v}));
    EXPECT_EQ(count_lines(*t->tray, no_tray), 1) << errors(*t->tray);
    // The tray gone: said once more, and all back in the next.
    t->kill_host();
    // The count runs over the whole life of this one tray process, so the second wait brings it to
    // 2, not back to 1.
    EXPECT_TRUE(eventually([&] { return count_lines(*t->tray, no_tray) == 2; }))
        << errors(*t->tray);
    ASSERT_TRUE(t->start_host(host("trayer")));
    EXPECT_TRUE(eventually_icons(d.x, {w, v}));
    EXPECT_EQ(count_lines(*t->tray, no_tray), 2) << errors(*t->tray);
}

TEST_F(Lost, AKilledTrayLosesNoWindowAndTheNextShowsThemAll) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    std::vector<long> ids = three_hidden(d);
    kill_now(*t->tray);
    // The server destroys a client's windows when its connection closes, so a killed process needs
    // no cleanup of its own for its icons to go.
    EXPECT_TRUE(eventually([&] { return icon_windows(d.x).empty(); }))
        << "a killed tray's icons outlived it";
    // The restore runs with no tray alive, which shows that the hidden windows' records do not
    // depend on the tray process.
    EXPECT_EQ(d.stowin({"restore"}).out, restore_output(ids));
    for (long id : ids)
        EXPECT_TRUE(d.x.viewable(static_cast<xcb_window_t>(id))) << hex(id) << " not back";
    // Hidden again before the next tray starts, so that tray has to find windows hidden earlier
    // and cannot rely on hearing each hide as it happens.
    for (long id : ids)
        hide(d, static_cast<xcb_window_t>(id));
    ASSERT_TRUE(t->start_tray());
    EXPECT_TRUE(eventually_icons(d.x, ids));
}

TEST_F(Lost, ASecondInstanceRefuses) {
    xcb_window_t w = docked_window("one");
    if (w == XCB_NONE)
        return;
    desktop &d = *t->d;
    // Kept in a local, not in t->tray, so that the first instance can still be checked after the
    // second has ended with status 1.
    std::unique_ptr<program> second = start_tray(t->display());
    EXPECT_EQ(wait_end(*second), 1);
    EXPECT_EQ(second->err, already);
    EXPECT_FALSE(ended(*t->tray));
    EXPECT_TRUE(eventually_icons(d.x, {w}));
}

// A client of its own holding _STOWIN_TRAY as an instance would, which
// answers nothing.
struct silent_holder {
    // The connection has to be declared before the window: members are initialised in declaration
    // order, and the window is created through x.
    xclient x;
    xcb_window_t window;
    explicit silent_holder(const std::string &display)
        : x(display), window(x.create({.mapped = false, .width = 1, .height = 1})) {
        // Ownership is tied to this window: destroying it releases the selection. The sync that
        // follows makes sure the server has handled the claim before a test starts the tray.
        xcb_set_selection_owner(x.c, window, x.atom("_STOWIN_TRAY"), XCB_CURRENT_TIME);
        x.sync();
    }
    // The new instance's question has reached it.
    bool asked() {
        // Reads the queue until a request turns up or it is empty, dropping other events on the
        // way, so it can be polled. The mask 0x7f clears the top bit, which marks events sent by
        // another client.
        for (;;) {
            auto ev = owned(xcb_poll_for_event(x.c));
            if (!ev)
                return false;
            if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                return true;
        }
    }
};

// An instance killed a moment ago holds the selection until the server has
// seen its connection close: the next one started then waits for that
// rather than refusing.
TEST_F(Lost, AnInstanceStartedWhileTheKilledOnesSelectionLingersTakesOver) {
    open("trayer", false);
    if (IsSkipped() || HasFatalFailure())
        return;
    // Takes the selection before the tray starts, so the tray finds it held from the outset.
    silent_holder dying(t->display());
    ASSERT_TRUE(t->start_tray());
    // The question must arrive before the holder goes. Were the window destroyed earlier, the tray
    // could find the selection free and the wait would go untested.
    ASSERT_TRUE(eventually([&] { return dying.asked(); })) << errors(*t->tray);
    // Destroying the owner window makes the server drop the selection, as the close of a killed
    // instance's connection would. The holder's connection itself stays open.
    dying.x.destroy(dying.window);
    dying.x.sync();
    EXPECT_TRUE(eventually_icons(t->x(), {}));
    EXPECT_FALSE(ended(*t->tray)) << errors(*t->tray);
    EXPECT_EQ(errors(*t->tray), "");
}

// A holder that neither answers nor goes (a stopped instance) is running.
TEST_F(Lost, AnInstanceThatDoesNotAnswerStillHoldsTheDisplay) {
    open("trayer", false);
    if (IsSkipped() || HasFatalFailure())
        return;
    silent_holder stopped(t->display());
    ASSERT_TRUE(t->start_tray());
    EXPECT_EQ(wait_end(*t->tray), 1);
    EXPECT_EQ(t->tray->err, already);
    // The request has been waiting unread in this connection's queue, so it can be checked after
    // the tray has ended: the tray did ask before it gave up.
    EXPECT_TRUE(stopped.asked());
    EXPECT_TRUE(icon_windows(t->x()).empty());
}

TEST_F(Lost, ItEndsOnceAnotherClientTakesItsSelection) {
    xcb_window_t w = docked_window("stays hidden");
    if (w == XCB_NONE)
        return;
    desktop &d = *t->d;
    xcb_window_t taker = d.x.create({.mapped = false, .width = 5, .height = 5});
    // The server tells the former owner of a selection when another client takes it. The tray must
    // then end by itself, with the same status and message as a refused second instance.
    xcb_set_selection_owner(d.x.c, taker, d.x.atom("_STOWIN_TRAY"), XCB_CURRENT_TIME);
    d.x.sync();
    EXPECT_EQ(wait_end(*t->tray), 1);
    EXPECT_EQ(t->tray->err, already);
    EXPECT_TRUE(eventually([&] { return icon_windows(d.x).empty(); }));
    EXPECT_EQ(hidden_now(d), std::vector<long>{w});
}

TEST_F(Lost, TheServerGoneEndsItWithStatus1) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    testx::stop_server(t->d->server);
    EXPECT_EQ(wait_end(*t->tray), 1);
    // Searched for, not compared whole, so other lines on the error output do not fail the test.
    EXPECT_NE(t->tray->err.find(server_gone), std::string::npos) << t->tray->err;
}

TEST_F(Lost, SigtermAndSigintEndItAndTheWindowsStayHidden) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xcb_window_t w = client(d, "stays hidden", 200, 200);
    hide(d, w);
    // Each round needs a running tray and ends by starting a new one. The SIGINT round therefore
    // also checks that the tray started after SIGTERM docks the window that stayed hidden.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_TRUE(eventually_icons(d.x, {w}));
        signal(*t->tray, sig);
        EXPECT_EQ(wait_end(*t->tray), 0) << errors(*t->tray);
        EXPECT_TRUE(eventually([&] { return icon_windows(d.x).empty(); }));
        EXPECT_EQ(hidden_now(d), std::vector<long>{w});
        ASSERT_TRUE(t->start_tray());
    }
}

// ---- Bad input from other clients ---------------------------------------------------

struct bad_case {
    const char *what;
    // Called after the window is made and before it is hidden, so the bad property is already
    // there when the tray comes to make the icon. The lambdas capture nothing, which lets them
    // convert to this plain function pointer.
    void (*spoil)(xclient &, xcb_window_t);
    bool keeps_icon;
};

// The items are laid out as _NET_WM_ICON asks: width, height, then one ARGB value per pixel, row
// by row.
void set_cardinals(xclient &x, xcb_window_t w, std::vector<std::uint32_t> items) {
    set_net_icon(x, w, items);
}

// The order matters: AZeroByZeroImageIsSkippedForTheNext takes the 0x0 case by its index, 3.
const bad_case bad_cases[] = {
    {"an image claiming 65535x65535",
     [](xclient &x, xcb_window_t w) {
         // The claimed size is 4,294,836,225 pixels, which just fits in 32 bits, but at four bytes
         // each the byte count does not. Only three pixels follow.
         set_cardinals(x, w, {65535, 65535, 0xffff0000U, 1, 2});
     },
     true},
    {"an image one pixel short",
     [](xclient &x, xcb_window_t w) {
         // A 2x2 image needs four pixels after its size, and three are given.
         set_cardinals(x, w, {2, 2, 0xffff0000U, 0xffff0000U, 0xffff0000U});
     },
     true},
    {"an odd length, in bytes",
     [](xclient &x, xcb_window_t w) {
         // 27 bytes in format 8: six whole 32-bit items and three bytes over, so the length does
         // not divide into items.
         std::string bytes(4 * 6 + 3, '\x7f');
         xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_ICON"),
                             XCB_ATOM_CARDINAL, 8, static_cast<std::uint32_t>(bytes.size()),
                             bytes.data());
         x.sync();
     },
     true},
    {"a 0x0 image before a good one",
     [](xclient &x, xcb_window_t w) {
         std::vector<std::uint32_t> items{0, 0};
         for (std::uint32_t item : solid(16, 0xff00ff00U))
             items.push_back(item);
         set_cardinals(x, w, items);
     },
     true},
    {"a name of 1 MB",
     [](xclient &x, xcb_window_t w) {
         x.set_text(w, "_NET_WM_NAME", "UTF8_STRING", std::string(1 << 20, 'n'));
         x.sync();
     },
     true},
};

TEST_F(Lost, BadInputChangesOnlyItsOwnIcon) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t good = client(d, "good", 450, 300);
    set_net_icon(x, good, solid(32, 0xffff0000U));
    hide(d, good);
    // Looks the icon up afresh on each try, and a missing icon counts as not yet red, so an icon
    // being replaced is waited for.
    auto good_is_red = [&] {
        return eventually(
            [&] {
                std::optional<icon> i = icon_of(x, good);
                if (!i)
                    return false;
                for (std::uint32_t c : quadrant_colours(x, *i))
                    if (!near_colour(c, 0xff0000))
                        return false;
                return true;
            },
            10);
    };
    ASSERT_TRUE(good_is_red());
    for (const bad_case &c : bad_cases) {
        SCOPED_TRACE(c.what);
        xcb_window_t w = client(d, "bad", 100, 200);
        c.spoil(x, w);
        hide(d, w);
        EXPECT_TRUE(eventually_icons(x, {good, w}));
        EXPECT_TRUE(good_is_red()) << "the good icon changed";
        EXPECT_FALSE(ended(*t->tray)) << "the tray ended: " << errors(*t->tray);
        // Shows the window again through the tool, so each case starts with the good icon alone
        // and also proves that a spoiled window can be brought back.
        EXPECT_EQ(d.stowin({"show", hex(w)}).out, message(w, removed));
        EXPECT_TRUE(eventually_icons(x, {good}));
        x.destroy(w);
    }
    // A window gone between its notice and its icon: no icon, no harm.
    for (int round = 0; round < 5; ++round) {
        xcb_window_t w = client(d, "short-lived", 100, 200);
        hide(d, w);
        // Destroyed without waiting for an icon, so how far the tray has got with the hide can
        // differ from round to round.
        x.destroy(w);
        x.sync();
    }
    EXPECT_TRUE(eventually_icons(x, {good}));
    EXPECT_TRUE(good_is_red());
    EXPECT_FALSE(ended(*t->tray)) << errors(*t->tray);
}

TEST_F(Lost, AZeroByZeroImageIsSkippedForTheNext) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xcb_window_t w = client(d, "skips", 100, 200);
    // Index 3 is the 0x0 image followed by a solid green one. The colour check tells a skipped
    // empty image from a fallback icon, which the test of all the bad cases does not.
    bad_cases[3].spoil(d.x, w);
    hide(d, w);
    ASSERT_TRUE(eventually_icons(d.x, {w}));
    std::vector<std::uint32_t> seen;
    EXPECT_TRUE(eventually(
        [&] {
            seen = quadrant_colours(d.x, *icon_of(d.x, w));
            for (std::uint32_t c : seen)
                if (!near_colour(c, 0x00ff00))
                    return false;
            return true;
        },
        10))
        << "the image after the empty one shows as " << colour_text(seen.at(0));
}

// Two servers hand out the same ids, client slot by client slot: a record
// left by a run on another display can name a window of the tray's own, its
// host's or a root here. The tray hears each as before: the launcher's
// clicks, the root's changes, the host's end.
TEST_F(Lost, RecordsNamingTheTraysOwnWindowsLeaveThemAsTheyWere) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    std::optional<icon> launcher = icon_of(x, 0);
    ASSERT_TRUE(launcher);
    // Written before the first hide, so these three ids are already in the history when that hide
    // makes the tray look again. None of them may gain an icon.
    write_file(history_path, bare_hex(launcher->window) + "\n" + bare_hex(tray_owner(x)) + "\n" +
                                 bare_hex(x.root) + "\n");
    xcb_window_t first = client(d, "first", 100, 200);
    hide(d, first);
    ASSERT_TRUE(eventually_icons(x, {first}));
    // The first hide gets the foreign records read; only this second one shows that the root is
    // still heard afterwards.
    xcb_window_t second = client(d, "second", 300, 200);
    hide(d, second);
    EXPECT_TRUE(eventually_icons(x, {first, second})) << "the root's changes went unheard";

    xcb_window_t picked = client(d, "picked", 300, 300);
    ASSERT_TRUE(click_icon(d, *icon_of(x, 0)));
    EXPECT_TRUE(eventually([&] { return picking(x); }, 10)) << "the launcher took no click";
    // The point is 60 right of and 45 below the place given for the picked window: 300 + 60 and
    // 300 + 45.
    ASSERT_TRUE(click_at(d, 360, 345));
    EXPECT_TRUE(eventually_icons(x, {first, second, picked}));

    t->kill_host();
    EXPECT_TRUE(eventually([&] { return count_lines(*t->tray, no_tray) == 1; }))
        << "the host's end went unheard: " << errors(*t->tray);
    EXPECT_EQ(hidden_now(d), (std::vector<long>{first, second, picked}));
}

// A record written twice (a hand-edited history, or two displays' ids)
// leaves the tray hearing the window: mapped by its own program, it loses its
// icon.
TEST_F(Lost, AWindowRecordedTwiceIsStillFollowed) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    // Hidden as the tool hides, and recorded twice, unseen by the tray until
    // the next change.
    xcb_window_t twice = client(d, "twice", 100, 200);
    // Marked and unmapped by hand, since the test needs the history to hold the same id on two
    // lines. The unmapping is waited for before the file is written.
    x.mark(twice);
    x.unmap(twice);
    ASSERT_TRUE(eventually([&] { return x.map_state(twice) == XCB_MAP_STATE_UNMAPPED; }));
    write_file(history_path, bare_hex(twice) + "\n" + bare_hex(twice) + "\n");
    xcb_window_t other = client(d, "other", 300, 200);
    hide(d, other);
    ASSERT_TRUE(eventually_icons(x, {twice, other}));
    ASSERT_TRUE(eventually([&] { return stowin_idle(x); }));
    // Mapped directly, not through stowin, so the tray can learn of it only from the window's own
    // events.
    x.map(twice);
    x.sync();
    EXPECT_TRUE(eventually_icons(x, {other})) << "the map of a window recorded twice went unheard";
}

// ---- Forged and vanishing trays -------------------------------------------------

void send_manager(xclient &x, xcb_window_t named) {
    // Builds the announcement a new tray makes: the time, the selection's atom and the owner's
    // window, sent to clients that listen for structure changes on the root. It does not check
    // that the named window owns the selection, so it serves both a forgery and the fake tray
    // below.
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = x.root;
    e.type = x.atom("MANAGER");
    e.data.data32[0] = XCB_CURRENT_TIME;
    e.data.data32[1] = x.atom("_NET_SYSTEM_TRAY_S0");
    e.data.data32[2] = named;
    xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&e));
    x.sync();
}

TEST_F(Lost, AForgedManagerMessageChangesNothing) {
    open("trayer");
    if (IsSkipped() || HasFatalFailure())
        return;
    desktop &d = *t->d;
    xclient &x = d.x;
    xcb_window_t w = client(d, "stays docked", 100, 200);
    hide(d, w);
    ASSERT_TRUE(eventually_icons(x, {w}));
    std::vector<xcb_window_t> before = icon_windows(x);
    // A live window, but trayer still owns the tray selection, so the message names a window that
    // is not the owner.
    xcb_window_t forger = x.create({.mapped = false, .width = 5, .height = 5});
    send_manager(x, forger);
    send_manager(x, x.dead_window());
    // A hide after them: once its icon is there, the forgeries were read.
    xcb_window_t later = client(d, "later", 300, 200);
    hide(d, later);
    ASSERT_TRUE(eventually_icons(x, {w, later}));
    std::vector<xcb_window_t> after = icon_windows(x);
    // Checks that each earlier icon window is still among the present ones. The lists cannot be
    // equal, as the later window has added an icon.
    for (xcb_window_t i : before)
        EXPECT_NE(std::find(after.begin(), after.end(), i), after.end())
            << "icon " << hex(i) << " was made anew for a forged tray";
    EXPECT_FALSE(ended(*t->tray)) << errors(*t->tray);
}

// A tray of the test's own that takes the selection, announces itself, and
// vanishes as soon as the first dock request reaches it.
bool vanish_at_first_dock(const std::string &display) {
    xclient fake(display);
    xcb_window_t w = fake.create({.mapped = false, .width = 5, .height = 5});
    // The selection is taken before the announcement, so a client that looks up the owner on
    // hearing it finds this window.
    xcb_set_selection_owner(fake.c, w, fake.atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    send_manager(fake, w);
    const xcb_atom_t opcode = fake.atom("_NET_SYSTEM_TRAY_OPCODE");
    bool asked = eventually([&] {
        while (auto e = owned(xcb_poll_for_event(fake.c)))
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto *m = reinterpret_cast<xcb_client_message_event_t *>(e.get());
                // In a system tray opcode message, data32[1] holds the opcode, and 0 asks for a
                // dock. Other messages are read and dropped, and an empty queue means another try.
                if (m->type == opcode && m->data.data32[1] == 0)
                    return true;
            }
        return false;
    });
    return asked; // the connection closes here, and the tray with it
}

TEST_F(Lost, ATrayThatVanishesMidDockLosesNothing) {
    xcb_window_t w = hidden_with_no_tray("docks later");
    if (w == XCB_NONE)
        return;
    desktop &d = *t->d;
    // Returns with the fake tray already disconnected and its selection released, so trayer can
    // then start as the tray that has to receive the icon.
    EXPECT_TRUE(vanish_at_first_dock(t->display())) << "no dock request came";
    ASSERT_TRUE(t->start_host(host("trayer")));
    EXPECT_TRUE(eventually_icons(d.x, {w}));
    EXPECT_FALSE(ended(*t->tray)) << errors(*t->tray);
    EXPECT_EQ(hidden_now(d), std::vector<long>{w});
}

} // namespace
