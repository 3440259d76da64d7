// SPDX-License-Identifier: MIT
// Long overlap: sixteen loops of hide and show, each on a client of its
// own, under openbox for STOWIN_SOAK_SECONDS (60 by default), while the
// test reads the lock's queue from a connection of its own each time it
// changes. The queue must stay short, and no run may be lost.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include "harness.h"
#include "managers.h"
#include "messages.h"
#include "x_client.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

constexpr int loops = 16;

// Every loop has at most one run alive, and each run at most one pair in
// the queue. Dead pairs: a holder that lets go at the head of the queue
// with runs behind leaves its pair there, and the next holder, which finds
// it ahead, takes the queue whole and puts back only the pairs behind its
// own; so no more than one dead pair at a time, 2 * (16 + 1) items. The
// slack of one pair is for a run that gave up waiting, whose pair stays
// until a holder ahead of it takes the queue: each give-up fails the test
// anyway, as an error.
constexpr std::size_t queue_bound = 2 * (loops + 1) + 2;

int soak_seconds() {
    const char *text = std::getenv("STOWIN_SOAK_SECONDS");
    int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

// A run that takes this long is stuck: the lock gives up after 5 s.
constexpr auto stuck_after = std::chrono::seconds(60);

struct loop_state {
    xcb_window_t w = 0;
    std::string next = "hide";
    bool hidden = false;
    std::optional<child> run;
    std::string running;
    std::chrono::steady_clock::time_point started;
};

// The queue's items as the server holds them now; none when it is not there.
std::optional<std::vector<std::uint32_t>> read_queue(xcb_connection_t *c, xcb_window_t root,
                                                     xcb_atom_t queue) {
    auto r = owned(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, queue, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20), nullptr));
    if (!r || r->type == XCB_NONE)
        return std::nullopt;
    auto *data = static_cast<std::uint32_t *>(xcb_get_property_value(r.get()));
    std::size_t n =
        r->format == 32 ? static_cast<std::size_t>(xcb_get_property_value_length(r.get())) / 4 : 0;
    return std::vector<std::uint32_t>(data, data + n);
}

// Each pair of the queue, and whether its window is still there carrying
// its number, as a run's does while it lives: the server hands the ids
// of a client that left to the next.
std::string queue_text(xclient &x, const std::vector<std::uint32_t> &items) {
    std::string text;
    for (std::size_t at = 0; at < items.size(); at += 2) {
        text += "  " + hex(items[at]);
        if (at + 1 >= items.size()) {
            text += " (odd item)\n";
            break;
        }
        text += " " + std::to_string(items[at + 1]);
        std::optional<std::vector<long>> mark = x.values(items[at], "_STOWIN_LOCK");
        text += x.map_state(items[at]) < 0 ? " gone"
                : mark == std::vector<long>{static_cast<long>(items[at + 1])}
                    ? " live"
                    : " dead, its id another window's now";
        text += "\n";
    }
    return text;
}

std::string runs_text(const std::vector<loop_state> &all) {
    std::string text;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].run)
            text += "  loop " + std::to_string(i) + ": pid " + std::to_string(all[i].run->pid) +
                    " " + all[i].running + "\n";
    return text.empty() ? "  none\n" : text;
}

TEST(Soak, SixteenLoopsOfHideAndShowKeepTheQueueShortAndLoseNoRun) {
    if (!installed(manager("openbox")))
        GTEST_SKIP() << "openbox is not installed";
    fs::remove(history_path);
    desktop d(manager("openbox"));
    ASSERT_TRUE(d.wait_manager()) << "openbox never took the root";
    xclient &x = d.x;

    std::vector<loop_state> all(loops);
    for (int i = 0; i < loops; ++i) {
        std::string title = "soak-" + std::to_string(i);
        std::string at =
            "100x100+" + std::to_string(10 + i % 4 * 150) + "+" + std::to_string(10 + i / 4 * 115);
        d.open({"xlogo", "-geometry", at, "-title", title});
    }
    for (int i = 0; i < loops; ++i) {
        all[i].w = d.wait_managed("soak-" + std::to_string(i));
        ASSERT_NE(all[i].w, 0U);
    }
    ASSERT_TRUE(d.settle());

    // The sampler: a connection of its own, told of every change of the
    // first root's properties.
    xcb_connection_t *c = xcb_connect(d.server.display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto atom = [&](const char *name) {
        auto r = owned(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return r ? r->atom : XCB_NONE;
    };
    const xcb_atom_t queue = atom("_STOWIN_LOCK");
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    auto first_count = x.values(x.root, "_STOWIN_CHANGES");
    const long changes_before = first_count && !first_count->empty() ? first_count->front() : 0;

    std::map<std::size_t, unsigned long> lengths; // sampled length: how often
    std::size_t longest = 0;
    std::string evidence;
    auto sample = [&] {
        std::optional<std::vector<std::uint32_t>> items = read_queue(c, root, queue);
        std::size_t n = items ? items->size() : 0;
        ++lengths[n];
        longest = std::max(longest, n);
        if (n > queue_bound && evidence.empty())
            evidence = std::to_string(n) + " items:\n" + queue_text(x, *items) +
                       "runs alive then:\n" + runs_text(all);
    };

    int hides = 0, shows = 0;
    std::vector<std::string> errors; // a run that said why it failed
    std::vector<std::string> lost;   // a run that said nothing clear
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(soak_seconds());

    auto start_next = [&](loop_state &l) {
        l.running = l.next + " " + hex(l.w);
        l.run = spawn(stowin_argv({l.next, hex(l.w)}), d.on());
        l.started = std::chrono::steady_clock::now();
    };
    // What the run said, and what the loop runs next; false when it stops.
    auto finish = [&](loop_state &l) {
        result r = collect(*l.run);
        l.run.reset();
        const bool hide = l.next == "hide";
        const std::string said = l.running + ": status " + std::to_string(r.status) + ", out \"" +
                                 r.out + "\", err \"" + r.err + "\"";
        if (r.status == 0 && r.err.empty() && r.out == message(l.w, hide ? added : removed)) {
            (hide ? hides : shows) += 1;
            l.hidden = hide;
            l.next = hide ? "show" : "hide";
        } else if (r.status != 0 && r.out.empty() && r.err.rfind("[stowin] ", 0) == 0) {
            errors.push_back(said);
        } else {
            lost.push_back(said);
        }
        // Past the end, a loop stops once its window is shown, or once
        // its last try to show it failed.
        return std::chrono::steady_clock::now() < end || (l.hidden && hide);
    };

    for (loop_state &l : all)
        start_next(l);
    sample();
    bool stuck = false;
    for (;;) {
        bool changed = false;
        while (auto e = owned(xcb_poll_for_event(c)))
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                changed = changed ||
                          reinterpret_cast<xcb_property_notify_event_t *>(e.get())->atom == queue;
        if (changed)
            sample();

        std::vector<pollfd> fds{{xcb_get_file_descriptor(c), POLLIN, 0}};
        std::vector<loop_state *> waited;
        for (loop_state &l : all)
            if (l.run) {
                // Its output's end: the run has exited.
                fds.push_back({l.run->out, 0, 0});
                waited.push_back(&l);
            }
        if (waited.empty())
            break;
        // The sample's reply may have brought events along with it.
        poll(fds.data(), fds.size(), changed ? 0 : 1000);
        for (std::size_t i = 0; i < waited.size(); ++i) {
            loop_state &l = *waited[i];
            if ((fds[i + 1].revents & (POLLHUP | POLLERR)) != 0) {
                if (finish(l))
                    start_next(l);
            } else if (std::chrono::steady_clock::now() - l.started > stuck_after && !stuck) {
                stuck = true;
                auto items = read_queue(c, root, queue);
                ADD_FAILURE() << l.running << " never ended; the queue:\n"
                              << (items ? queue_text(x, *items) : "  none\n") << "runs alive:\n"
                              << runs_text(all);
            }
        }
        if (stuck) {
            for (loop_state &l : all)
                if (l.run) {
                    kill(l.run->pid, SIGKILL);
                    collect(*l.run);
                    l.run.reset();
                }
            break;
        }
        if (xcb_connection_has_error(c) != 0) {
            ADD_FAILURE() << "the sampler lost its connection";
            break;
        }
    }
    sample();
    xcb_disconnect(c);

    unsigned long samples = 0;
    for (const auto &[n, count] : lengths)
        samples += count;
    unsigned long seen = 0;
    std::size_t median = 0;
    for (const auto &[n, count] : lengths)
        if ((seen += count) * 2 >= samples) {
            median = n;
            break;
        }
    std::printf("%d hides and %d shows in %d s; %lu samples of the queue: longest %zu items, "
                "median %zu, bound %zu\n",
                hides, shows, soak_seconds(), samples, longest, median, queue_bound);

    EXPECT_LE(longest, queue_bound) << "first sample over the bound: " << evidence;
    EXPECT_TRUE(errors.empty()) << errors.size() << " runs failed:\n" << rows(errors);
    EXPECT_TRUE(lost.empty()) << lost.size() << " runs said nothing clear:\n" << rows(lost);
    EXPECT_GT(hides, 0);
    // Every committed change raised the count, once.
    auto last_count = x.values(x.root, "_STOWIN_CHANGES");
    const long changes_after = last_count && !last_count->empty() ? last_count->front() : 0;
    EXPECT_EQ(changes_after - changes_before, hides + shows);
    // No run waits any more, so the queue is gone.
    auto left = read_queue(x.c, x.root, x.atom("_STOWIN_LOCK"));
    EXPECT_FALSE(left) << "the queue stayed:\n" << (left ? queue_text(x, *left) : "");
    for (const loop_state &l : all)
        EXPECT_TRUE(d.managed(l.w)) << hex(l.w) << " is not back on screen";
    EXPECT_EQ(read_file(history_path), "");
    fs::remove(history_path);
}

} // namespace
