// SPDX-License-Identifier: MIT
// Components against the running system: the loopback interface's real
// counters, real directories and the kernel's load averages.

#include "deskstatus.h"
#include "deskstatus_host.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uintmax_t kernel_counter(const char *which) {
    std::ifstream in(std::string("/sys/class/net/lo/statistics/") + which);
    uintmax_t value = 0;
    in >> value;
    EXPECT_TRUE(in) << "cannot read the loopback " << which << " counter";
    return value;
}

// Sends count datagrams of size bytes to a socket on 127.0.0.1 and reads
// them back.
void loopback_traffic(int count, size_t size) {
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    int room = count * static_cast<int>(size) * 4;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::string payload(size, 'x');
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(sendto(tx, payload.data(), size, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr),
                  static_cast<ssize_t>(size));
        char back[65536];
        ASSERT_EQ(recv(rx, back, sizeof back, 0), static_cast<ssize_t>(size));
    }
    close(tx);
    close(rx);
}

// The interfaces /proc/net/dev lists (this process's network namespace)
// and those under /sys/class/net (the namespace /sys was mounted from).
std::set<std::string> interfaces_in_proc() {
    std::ifstream in("/proc/net/dev");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue; // the two header lines
        size_t start = line.find_first_not_of(' ');
        names.insert(line.substr(start, colon - start));
    }
    return names;
}

std::set<std::string> interfaces_in_sys() {
    std::set<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/sys/class/net", error))
        names.insert(entry.path().filename().string());
    return names;
}

std::string joined(const std::set<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

TEST(IfratesLoopback, RateMatchesTheKernelCounterDelta) {
    // The components read /sys; the traffic below goes through this
    // namespace's loopback, whose counters only it shows.
    std::set<std::string> proc = interfaces_in_proc(), sys = interfaces_in_sys();
    if (proc != sys)
        GTEST_SKIP() << "/sys belongs to another network namespace: /sys/class/net has "
                     << joined(sys) << ", /proc/net/dev has " << joined(proc);
    const struct {
        const char *counter;
        const char *(*component)(const char *);
    } directions[] = {{"rx_bytes", netspeed_rx}, {"tx_bytes", netspeed_tx}};
    for (const auto &d : directions) {
        SCOPED_TRACE(d.counter);
        host::reset();
        interval = 500;
        // A counter still at 0 would be no baseline.
        loopback_traffic(1, 100);
        // Each component reading is bracketed by the test's own, so with
        // counters that only grow: inner delta <= component delta <= outer.
        uintmax_t outer0 = kernel_counter(d.counter);
        d.component("lo");
        host::humans.clear(); // a rate here is from an earlier run; only the next one counts
        uintmax_t inner0 = kernel_counter(d.counter);
        loopback_traffic(200, 1000);
        uintmax_t inner1 = kernel_counter(d.counter);
        const char *text = d.component("lo");
        uintmax_t outer1 = kernel_counter(d.counter);

        ASSERT_NE(text, nullptr);
        ASSERT_EQ(host::humans.size(), 1u);
        EXPECT_EQ(host::humans[0].base, 1024);
        // interval 500: the rate is twice the delta.
        uintmax_t rate = host::humans[0].num;
        EXPECT_GE(inner1 - inner0, 200u * 1000u);
        EXPECT_GE(rate, (inner1 - inner0) * 2);
        EXPECT_LE(rate, (outer1 - outer0) * 2);
    }
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/entrycount.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir = pattern;
        host::reset();
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void touch(const std::string &name) { std::ofstream(dir + "/" + name) << "x"; }

    std::string dir;
};

TEST_F(TempDir, EmptyDirectoryCountsZero) {
    const char *text = entrycount(dir.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "0");
    EXPECT_TRUE(host::warnings.empty());
}

TEST_F(TempDir, EveryEntryButDotAndDotDotCounts) {
    touch("a");
    touch(".hidden");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    touch("sub/inside"); // not entered
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    const char *text = entrycount(dir.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "4");
    EXPECT_EQ(host::printed, std::vector<std::string>{"4"});
    EXPECT_TRUE(host::warnings.empty());
}

TEST_F(TempDir, UnopenablePathWarnsWithThePath) {
    touch("file");
    for (const std::string &path : {dir + "/missing", dir + "/file"}) {
        host::reset();
        EXPECT_EQ(entrycount(path.c_str()), nullptr);
        EXPECT_EQ(host::warnings, std::vector<std::string>{"opendir '" + path + "':"});
        EXPECT_TRUE(host::printed.empty());
    }
}

std::string kernel_loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Whether the three averages in a and b differ by at most one in the last
// of two decimals. The C library may take them from sysinfo(2), and
// /proc/loadavg rounds the same kernel value its own way.
bool close_averages(const std::string &a, const std::string &b) {
    std::istringstream in_a(a), in_b(b);
    for (int i = 0; i < 3; i++) {
        double x, y;
        if (!(in_a >> x) || !(in_b >> y) || std::fabs(x - y) > 0.0101)
            return false;
    }
    return true;
}

TEST(Sysdemand, AgreesWithProcLoadavg) {
    const std::regex shape(R"(\d+\.\d\d \d+\.\d\d \d+\.\d\d)");
    // The averages may move between two reads; a few tries settle it.
    bool agreed = false;
    std::string before, text, after;
    for (int attempt = 0; attempt < 5 && !agreed; attempt++) {
        host::reset();
        before = kernel_loadavg();
        const char *got = sysdemand(attempt % 2 ? nullptr : "anything");
        after = kernel_loadavg();
        ASSERT_NE(got, nullptr);
        text = got;
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        agreed = close_averages(text, before) || close_averages(text, after);
    }
    EXPECT_TRUE(agreed) << text << " against " << before << " and " << after;
    EXPECT_TRUE(host::warnings.empty());
}

} // namespace
