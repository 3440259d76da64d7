// SPDX-License-Identifier: MIT
// x_relay: sits between X clients and an X server, carries the bytes both
// ways after a fixed delay, and counts each connection's round trips and
// the bytes its client read.
//
//   x_relay --server DISPLAY [--delay MS] [--listen unix|tcp]
//
// Listens on a free display of its own (a Unix socket, or 127.0.0.1:6000+N)
// and prints "display DISPLAY" once clients may connect. For every
// connection it prints "round trips K bytes B" when the connection ends,
// B being what the server sent the client, setup reply included, in the
// order the connections came in, so a client that connects later is
// reported later. Runs until SIGTERM, SIGINT or SIGHUP, or until its parent
// dies; then it still takes the connections waiting to be accepted, carries
// to the server what clients that have closed sent, prints their counts and
// exits, so a run's count is complete once the relay has exited.
//
// A round trip is a send the client makes after hearing from the server:
// the first send (the connection setup) counts as one, and after it a send
// counts whenever server bytes reached the client since the client's last
// send. The delay keeps a batch that leaves in several pieces one turn:
// no reply can come back before the client is done writing the batch.
//
// Needs nothing beyond the C library, so it builds on its own too.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

volatile sig_atomic_t stopping = 0;
void on_stop_signal(int) { stopping = 1; }

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "x_relay: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        fail("fcntl");
}

// Small writes go out at once: the delay is ours to add, not the kernel's.
void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct chunk {
    clock_type::time_point due;
    std::string bytes;
    std::size_t sent = 0;
};

// One direction of one connection: what was read and is waiting for its time.
struct lane {
    std::deque<chunk> queue;
    bool closed = false; // the sending side is done

    bool due(clock_type::time_point now) const { return !queue.empty() && queue.front().due <= now; }
};

struct session {
    unsigned number = 0;
    int client = -1;
    int server = -1;
    lane to_server;
    lane to_client;
    bool heard = true; // the first send counts: the setup
    bool client_gone = false;
    unsigned turns = 0;
    unsigned long long bytes_to_client = 0;
    bool done = false;
};

struct listener {
    std::vector<int> fds;
    std::vector<std::string> paths; // removed on exit
    std::string display;
};

std::string lock_path(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

// Claims display N the way X servers do, so that none of them takes it.
bool take_lock(int n) {
    int fd = open(lock_path(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        return false;
    char text[16];
    int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    bool ok = write(fd, text, static_cast<std::size_t>(length)) == length;
    close(fd);
    if (!ok)
        unlink(lock_path(n).c_str());
    return ok;
}

int bound_unix(const std::string &path, bool abstract) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                         (abstract ? 0 : 1));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int bound_tcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Display numbers from 100 up, clear of the ones servers pick first.
listener listen_on_free_display(bool tcp) {
    mkdir("/tmp/.X11-unix", 01777);
    for (int n = 100; n < 1000; ++n) {
        if (!take_lock(n))
            continue;
        listener l;
        l.paths.push_back(lock_path(n));
        if (tcp) {
            int fd = bound_tcp(6000 + n);
            if (fd >= 0) {
                l.fds.push_back(fd);
                l.display = "127.0.0.1:" + std::to_string(n);
                return l;
            }
        } else {
            // Clients try the abstract name first, then the file.
            std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            int abstract = bound_unix(path, true);
            int file = abstract < 0 ? -1 : bound_unix(path, false);
            if (file >= 0) {
                l.fds = {abstract, file};
                l.paths.push_back(path);
                l.display = ":" + std::to_string(n);
                return l;
            }
            if (abstract >= 0)
                close(abstract);
        }
        unlink(lock_path(n).c_str());
    }
    errno = EADDRINUSE;
    fail("no free display number");
}

// DISPLAY forms: ":N", "unix:N" (the local socket) and "HOST:N" (TCP).
int connect_upstream(const std::string &display) {
    std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        errno = EINVAL;
        fail("bad display " + display);
    }
    std::string host = display.substr(0, colon);
    int number = std::atoi(display.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", number);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string port = std::to_string(6000 + number);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0)
        set_nodelay(fd);
    return fd;
}

// Reads what is there into the lane; false at the end of the stream.
bool take_in(int fd, lane &into, clock_type::duration delay) {
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            into.queue.push_back({clock_type::now() + delay, std::string(buffer, std::size_t(n))});
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

// Writes the chunks whose time has come; gives the number of bytes that
// went out, and false in `ok` when the other side is gone.
std::size_t give_out(int fd, lane &from, clock_type::time_point now, bool &ok) {
    std::size_t wrote = 0;
    while (from.due(now)) {
        chunk &c = from.queue.front();
        ssize_t n = send(fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                ok = false;
            break;
        }
        wrote += std::size_t(n);
        c.sent += std::size_t(n);
        if (c.sent == c.bytes.size())
            from.queue.pop_front();
    }
    return wrote;
}

struct options {
    std::string server;
    int delay_ms = 0;
    bool tcp = false;
};

options parse(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--server" && i + 1 < argc)
            o.server = argv[++i];
        else if (a == "--delay" && i + 1 < argc)
            o.delay_ms = std::atoi(argv[++i]);
        else if (a == "--listen" && i + 1 < argc) {
            std::string how = argv[++i];
            if (how != "unix" && how != "tcp") {
                o.server.clear();
                break;
            }
            o.tcp = how == "tcp";
        } else {
            o.server.clear();
            break;
        }
    }
    if (o.server.empty() || o.delay_ms < 0) {
        std::fputs("usage: x_relay --server DISPLAY [--delay MS] [--listen unix|tcp]\n", stderr);
        std::exit(2);
    }
    return o;
}

struct tally {
    unsigned turns = 0;
    unsigned long long bytes = 0;
};

// The relay's state from one turn of its loop to the next.
struct relay {
    options o;
    clock_type::duration delay{};
    listener l;
    std::list<session> sessions;
    std::map<unsigned, tally> finished; // by number, not yet printed
    unsigned accepted = 0;
    unsigned next_report = 1;
    bool draining = false;
};

// The signals wait, blocked, for ppoll, so none is lost between checks.
// The mask to poll with.
sigset_t block_stop_signals() {
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(s, &action, nullptr);
        sigaddset(&stop_signals, s);
    }
    sigset_t during_poll;
    sigprocmask(SIG_BLOCK, &stop_signals, &during_poll);
    return during_poll;
}

void accept_from(relay &r, int listening) {
    for (;;) {
        int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        set_nodelay(client);
        session s;
        s.number = ++r.accepted;
        s.client = client;
        s.server = connect_upstream(r.o.server);
        if (s.server < 0) {
            // Nothing to carry: the client sees its connection end.
            close(client);
            r.finished[s.number] = {};
            continue;
        }
        set_nonblocking(s.server);
        r.sessions.push_back(std::move(s));
    }
}

void read_client(session &s, clock_type::duration delay) {
    std::size_t before = s.to_server.queue.size();
    bool open = take_in(s.client, s.to_server, delay);
    if (s.to_server.queue.size() > before && s.heard) {
        ++s.turns;
        s.heard = false;
    }
    s.to_server.closed = !open;
}

// Takes the connections waiting, and no more.
void start_draining(relay &r) {
    r.draining = true;
    for (int fd : r.l.fds) {
        accept_from(r, fd);
        close(fd);
    }
    for (const std::string &p : r.l.paths)
        unlink(p.c_str());
    // What a client sent before closing is carried; a client still
    // connected is cut off.
    for (session &s : r.sessions) {
        if (!s.to_server.closed)
            read_client(s, r.delay);
        s.done = s.done || !s.to_server.closed;
    }
}

// What a turn polls: the listeners, then each session's client and server.
struct poll_set {
    std::vector<pollfd> fds;
    std::size_t first_session = 0;
    std::optional<clock_type::time_point> wake; // the next chunk's time
};

poll_set to_poll(relay &r, clock_type::time_point now) {
    poll_set p;
    if (!r.draining)
        for (int fd : r.l.fds)
            p.fds.push_back({fd, POLLIN, 0});
    p.first_session = p.fds.size();
    auto wake_for = [&](const lane &ln) {
        if (!ln.queue.empty() && (!p.wake || ln.queue.front().due < *p.wake))
            p.wake = ln.queue.front().due;
    };
    for (session &s : r.sessions) {
        if (s.client_gone)
            s.to_client.queue.clear();
        short client_events = s.to_server.closed ? 0 : POLLIN;
        short server_events = s.to_client.closed ? 0 : POLLIN;
        if (s.to_server.due(now))
            server_events |= POLLOUT;
        else
            wake_for(s.to_server);
        if (s.to_client.due(now))
            client_events |= POLLOUT;
        else
            wake_for(s.to_client);
        p.fds.push_back({s.client, client_events, 0});
        p.fds.push_back({s.server, server_events, 0});
    }
    return p;
}

// Waits for traffic, a chunk's time or a signal.
void wait_for(const relay &r, poll_set &p, clock_type::time_point now,
              const sigset_t &during_poll) {
    timespec timeout{};
    timespec *wait = nullptr;
    if (p.wake) {
        auto left = std::max(clock_type::duration::zero(), *p.wake - now);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = ns / 1000000000;
        timeout.tv_nsec = ns % 1000000000;
        wait = &timeout;
    }
    bool any_done =
        std::any_of(r.sessions.begin(), r.sessions.end(), [](const session &s) { return s.done; });
    // Finished sessions are reported without waiting for more traffic.
    if (any_done) {
        timeout = {};
        wait = &timeout;
    }
    if (ppoll(p.fds.data(), p.fds.size(), wait, &during_poll) < 0 && errno != EINTR)
        fail("ppoll");
}

// Carries what the poll found for one session, through its client's poll
// `c` and its server's `v`.
void carry(session &s, const pollfd &c, const pollfd &v, clock_type::time_point now,
           clock_type::duration delay) {
    if (s.done)
        return;
    if ((c.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !s.to_server.closed)
        read_client(s, delay);
    if ((v.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !s.to_client.closed)
        s.to_client.closed = !take_in(s.server, s.to_client, delay);
    bool server_ok = true;
    bool client_ok = true;
    give_out(s.server, s.to_server, now, server_ok);
    if (!s.client_gone) {
        if (std::size_t n = give_out(s.client, s.to_client, now, client_ok)) {
            s.heard = true;
            s.bytes_to_client += n;
        }
    }
    s.client_gone = s.client_gone || !client_ok;
    // A client that left still gets its last requests delivered;
    // a server that left still gets its last words heard.
    bool client_done = s.to_server.closed && s.to_server.queue.empty();
    bool server_done = s.to_client.closed && s.to_client.queue.empty();
    s.done = !server_ok || client_done || server_done;
}

// Closes the finished sessions, and prints their counts in the order their
// connections came in.
void report_finished(relay &r) {
    for (auto it = r.sessions.begin(); it != r.sessions.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        close(it->client);
        close(it->server);
        r.finished[it->number] = {it->turns, it->bytes_to_client};
        it = r.sessions.erase(it);
    }
    for (auto f = r.finished.find(r.next_report); f != r.finished.end();
         f = r.finished.find(r.next_report)) {
        std::printf("round trips %u bytes %llu\n", f->second.turns, f->second.bytes);
        r.finished.erase(f);
        ++r.next_report;
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    relay r;
    r.o = parse(argc, argv);
    r.delay = std::chrono::milliseconds(r.o.delay_ms);
    sigset_t during_poll = block_stop_signals();
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    r.l = listen_on_free_display(r.o.tcp);
    for (int fd : r.l.fds)
        set_nonblocking(fd);
    std::printf("display %s\n", r.l.display.c_str());
    std::fflush(stdout);

    while (!r.draining || !r.sessions.empty()) {
        if (stopping != 0 && !r.draining)
            start_draining(r);
        if (r.draining && r.sessions.empty())
            break;
        auto now = clock_type::now();
        poll_set p = to_poll(r, now);
        wait_for(r, p, now, during_poll);
        if (stopping != 0 && !r.draining)
            continue;
        now = clock_type::now();
        std::size_t at = p.first_session;
        for (session &s : r.sessions) {
            const pollfd &c = p.fds[at++];
            const pollfd &v = p.fds[at++];
            carry(s, c, v, now, r.delay);
        }
        for (std::size_t i = 0; i < p.first_session; ++i)
            if ((p.fds[i].revents & POLLIN) != 0)
                accept_from(r, r.l.fds[i]);
        report_finished(r);
    }
    return 0;
}
