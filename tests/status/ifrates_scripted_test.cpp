// SPDX-License-Identifier: MIT
// ifrates against scripted counter readings. Its tables live for the whole
// process: each test starts with them emptied, and every test run uses
// interface names of its own (see fresh).

#include "deskstatus.h"
#include "deskstatus_host.h"
#include "scripted_host.h"
#include "status_internal.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string rx_path(const std::string &name) {
    return "/sys/class/net/" + name + "/statistics/rx_bytes";
}
std::string tx_path(const std::string &name) {
    return "/sys/class/net/" + name + "/statistics/tx_bytes";
}

class Ifrates : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset();
        script::scans.clear();
        ifrates_forget();
        run++;
    }

    // base made unique to this test run, so repeated runs start afresh.
    static std::string fresh(const std::string &base) { return base + "." + std::to_string(run); }
    static inline int run = 0;

    // One call of netspeed_rx after serving value; the rate given to
    // fmt_human, or -1 for a null result.
    static long long rx(const std::string &name, uintmax_t value) {
        script::serve(rx_path(name), value);
        return result(netspeed_rx(name.c_str()));
    }
    static long long tx(const std::string &name, uintmax_t value) {
        script::serve(tx_path(name), value);
        return result(netspeed_tx(name.c_str()));
    }

    static long long result(const char *text) {
        if (text == nullptr)
            return -1;
        EXPECT_EQ(host::humans.size(), 1u);
        auto call = host::humans.back();
        host::humans.clear();
        EXPECT_EQ(call.base, 1024);
        EXPECT_EQ(std::to_string(call.num), text);
        return static_cast<long long>(call.num);
    }
};

TEST_F(Ifrates, RateFromTwoReadings) {
    struct step {
        uint32_t interval;
        uintmax_t reading;
        long long rate;
    };
    const struct {
        const char *name;
        std::vector<step> steps;
    } cases[] = {
        {"ra0", {{1000, 100, -1}, {1000, 612, 512}}},
        // 1000 / 300, truncated.
        {"ra1", {{300, 5000, -1}, {300, 5001, 3}}},
        // interval is read afresh at every call.
        {"ra2", {{1000, 10, -1}, {500, 20, 20}, {2000, 40, 10}}},
        // No change is a rate of 0, not a missing value.
        {"ra3", {{1000, 7, -1}, {1000, 7, 0}}},
        // The product wraps modulo 2^64: (2^64 / 1000 + 1) * 1000 is 384 past it.
        {"ra4", {{1, 1, -1}, {1, 1 + (UINT64_MAX / 1000 + 1), 384}}},
        // A reading of 0 leaves no baseline for the next call.
        {"ra5", {{1000, 0, -1}, {1000, 50, -1}, {1000, 80, 30}}},
        // A counter that went backwards is the new baseline.
        {"ra6", {{1000, 900, -1}, {1000, 100, -1}, {1000, 164, 64}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            interval = c.steps[i].interval;
            EXPECT_EQ(rx(fresh(c.name), c.steps[i].reading), c.steps[i].rate);
        }
    }
}

TEST_F(Ifrates, ReadsTheCounterFileWithJu) {
    const std::string name = fresh("pa0");
    EXPECT_EQ(rx(name, 1), -1);
    EXPECT_EQ(tx(name, 1), -1);
    ASSERT_EQ(script::scans.size(), 2u);
    EXPECT_EQ(script::scans[0].path, "/sys/class/net/" + name + "/statistics/rx_bytes");
    EXPECT_EQ(script::scans[1].path, "/sys/class/net/" + name + "/statistics/tx_bytes");
    EXPECT_EQ(script::scans[0].format, "%ju");
    EXPECT_EQ(script::scans[1].format, "%ju");
}

TEST_F(Ifrates, FailedReadsGiveNullAndKeepTheLastReading) {
    const std::string name = fresh("fa0");
    EXPECT_EQ(rx(name, 1000), -1);
    script::remove(rx_path(name));
    EXPECT_EQ(netspeed_rx(name.c_str()), nullptr);
    script::serve_garbage(rx_path(name));
    EXPECT_EQ(netspeed_rx(name.c_str()), nullptr);
    EXPECT_EQ(rx(name, 3000), 2000);

    // A name with no counter file at all never gives a rate.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(netspeed_rx("missing0"), nullptr);
    EXPECT_TRUE(host::humans.empty());
    EXPECT_TRUE(host::warnings.empty());
}

TEST_F(Ifrates, OverlongNameGivesNullWithoutReading) {
    // Too long for the 4096-byte path array.
    const std::string name(5000, 'e');
    script::serve(rx_path(name), 1);
    script::serve(tx_path(name), 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(netspeed_rx(name.c_str()), nullptr);
        EXPECT_EQ(netspeed_tx(name.c_str()), nullptr);
    }
    EXPECT_TRUE(script::scans.empty());
    EXPECT_TRUE(host::humans.empty());
}

TEST_F(Ifrates, PathLikeNameGivesNullWithoutReading) {
    // Each counter file is served, so only the name check stands between
    // these names and a rate on the second call.
    const char *names[] = {"../../../tmp/x", "..", ".", "/", "lo/", "/lo", "a/b", "../lo"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 2; i++) {
            script::serve(rx_path(name), 100 + i);
            script::serve(tx_path(name), 100 + i);
            EXPECT_EQ(netspeed_rx(name), nullptr);
            EXPECT_EQ(netspeed_tx(name), nullptr);
        }
    }
    EXPECT_TRUE(script::scans.empty());
    EXPECT_TRUE(host::humans.empty());
    EXPECT_TRUE(host::warnings.empty());

    // Dots alone are no path: these are names an interface may have.
    for (const char *name : {"...", ".lo", "lo."}) {
        script::scans.clear();
        EXPECT_EQ(netspeed_rx(name), nullptr);
        ASSERT_EQ(script::scans.size(), 1u) << name;
        EXPECT_EQ(script::scans[0].path, rx_path(name));
    }
}

TEST_F(Ifrates, InterfacesAndDirectionsKeepTheirOwnReadings) {
    const std::string a = fresh("ia0"), b = fresh("ia1");
    EXPECT_EQ(rx(a, 1000), -1);
    EXPECT_EQ(rx(b, 50), -1);
    EXPECT_EQ(tx(a, 7), -1);
    EXPECT_EQ(rx(a, 1100), 100);
    EXPECT_EQ(rx(b, 60), 10);
    EXPECT_EQ(tx(a, 9), 2);
    EXPECT_EQ(rx(b, 90), 30);
    EXPECT_EQ(rx(a, 1300), 200);
}

// Rounds over the names, as a host showing that many interfaces makes:
// from the second round on, the first ifrates_slots names give rates, and
// any past them null without a read, instead of pushing each other out.
TEST_F(Ifrates, EveryRoundReadsTheHeldNamesAndNoneEvicts) {
    static_assert(ifrates_slots >= 64, "deskstatus(3) promises 64 interfaces per direction");
    for (int count : {17, int{ifrates_slots}, ifrates_slots + 3}) {
        SCOPED_TRACE(std::to_string(count) + " names");
        ifrates_forget();
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < count; i++) {
                const std::string name = fresh("rr" + std::to_string(i));
                SCOPED_TRACE(name + " in round " + std::to_string(round));
                script::scans.clear();
                bool held = i < ifrates_slots;
                EXPECT_EQ(rx(name, 100 + 10 * round), round > 0 && held ? 10 : -1);
                EXPECT_EQ(script::scans.size(), held ? 1u : 0u);
            }
        }
        // The table is separate per direction: tx saw none of this.
        EXPECT_EQ(tx(fresh("rr0"), 5), -1);
        EXPECT_EQ(tx(fresh("rr0"), 6), 1);
    }
}

TEST_F(Ifrates, AGoneInterfaceGivesItsPlaceToANewNameInAFullTable) {
    auto name = [](int i) { return fresh("gone" + std::to_string(i)); };
    for (int i = 0; i < ifrates_slots; i++)
        EXPECT_EQ(rx(name(i), 100), -1);
    const std::string late = fresh("late");
    EXPECT_EQ(rx(late, 100), -1);
    EXPECT_EQ(rx(late, 200), -1);

    script::remove(rx_path(name(5)));
    EXPECT_EQ(netspeed_rx(name(5).c_str()), nullptr);
    EXPECT_EQ(rx(late, 300), -1);
    EXPECT_EQ(rx(late, 350), 50);
    // The name that came back is the one past the table's size now.
    EXPECT_EQ(rx(name(5), 120), -1);
    EXPECT_EQ(rx(name(5), 130), -1);
    for (int i : {0, 6, ifrates_slots - 1})
        EXPECT_EQ(rx(name(i), 101), 1) << name(i);
}

TEST(Sysdemand, FormatsThreeAveragesWithTwoDecimals) {
    const struct {
        double one, five, fifteen;
        const char *text;
    } cases[] = {
        {0.5, 1.234, 10, "0.50 1.23 10.00"},
        {0, 0, 0, "0.00 0.00 0.00"},
        {123.456, 0.004, 0.996, "123.46 0.00 1.00"},
    };
    for (const auto &c : cases) {
        host::reset();
        script::loadavg(c.one, c.five, c.fifteen);
        const char *text = sysdemand("ignored");
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        EXPECT_TRUE(host::warnings.empty());
    }
}

TEST(Sysdemand, FailureWarnsAndGivesNull) {
    host::reset();
    script::loadavg(1, 2, 3, -1);
    EXPECT_EQ(sysdemand(nullptr), nullptr);
    EXPECT_EQ(host::warnings, std::vector<std::string>{"getloadavg: Failed to obtain load average"});
    EXPECT_TRUE(host::printed.empty());
}

} // namespace
