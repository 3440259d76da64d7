// SPDX-License-Identifier: MIT
// The history file and the window id argument, free of X.
#include "core.h"

#include "messages.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Text forms -----------------------------------------------------------

history parse_history(std::string_view text) {
    history ids;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size());
        if (end > 0) {
            // strtoul rather than strtol: ids past LONG_MAX then read back
            // as written instead of clamping.
            std::string line(text.substr(0, end));
            ids.push_back(std::strtoul(line.c_str(), nullptr, 16));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return ids;
}

std::string format_history(const history &ids) {
    std::string text;
    for (window_id id : ids) {
        char line[32];
        int n = std::snprintf(line, sizeof line, "%lx\n", id);
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<window_id> parse_window_id(const char *arg) {
    const char *p = arg;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // strtoull would accept a sign, and "no digits" as 0.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(p, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xffffffffULL)
        return std::nullopt;
    return static_cast<window_id>(value);
}

// ---- The file -------------------------------------------------------------

unique_fd &unique_fd::operator=(unique_fd &&other) noexcept {
    std::swap(fd, other.fd);
    return *this;
}

unique_fd::~unique_fd() {
    if (fd >= 0)
        close(fd);
}

namespace {

// Why a file that exists cannot hold our history; null when it can.
const char *unusable_reason(const struct stat &st) {
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != geteuid())
        return "owned by another user";
    if (st.st_nlink > 1)
        return "has other hard links";
    return nullptr;
}

// Why an open met something that cannot hold our history; null when it
// failed for another reason. A refusal at the shared path is another user's
// doing unless the path shows a file of our own: the open decided, the look
// after it only names why.
const char *refused_open(const char *path, int error, bool shared) {
    if (error == ELOOP)
        return "a symbolic link";
    if (error == EISDIR || error == ENXIO || error == EOPNOTSUPP)
        return "not a regular file";
    if (error != EACCES || !shared)
        return nullptr;
    struct stat st {};
    return lstat(path, &st) == 0 ? unusable_reason(st) : std::strerror(EACCES);
}

// Why the open of `path` failed, from errno; `making` when it was to make
// the file.
void note_failed_open(const char *path, bool making, bool shared, locked_history &h) {
    h.error = errno;
    const char *why = refused_open(path, h.error, shared);
    if (why != nullptr) {
        h.status = history_status::untrusted;
        h.unusable = why;
    } else if (h.error == ENOENT && !making) {
        h.status = history_status::missing;
    } else {
        h.status = making ? history_status::uncreatable : history_status::unreadable;
    }
}

// /tmp is shared, so the file is never reached through a link, symbolic or
// hard, and is trusted only as a regular file of our own. O_NONBLOCK keeps a
// planted FIFO from stalling the open. A file is first opened as it is, and
// made only when that finds nothing, so that a failure to make it is told
// apart from one to read it.
unique_fd open_trusted(const char *path, bool create, bool shared, locked_history &h) {
    h.path = path;
    h.status = history_status::ok;
    h.error = 0;
    h.unusable.clear();
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    unique_fd file(open(path, flags));
    bool making = false;
    if (!file && errno == ENOENT && create) {
        making = true;
        file = unique_fd(open(path, flags | O_CREAT, 0600));
    }
    if (!file) {
        note_failed_open(path, making, shared, h);
        return {};
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0) {
        h.error = errno;
        h.status = history_status::unreadable;
        return {};
    }
    // No links at all means another run has just replaced it: it passes
    // here, and the caller then finds the path moved on.
    const char *why = unusable_reason(st);
    // Anyone who can open the shared file can hold its lock, and so block
    // every change, for as long as they like: one open to others is never
    // used, nor closed, since they may hold it open already. No window is
    // lost by this: the mark on a hidden window is the truth on its display,
    // and list, restore and show last find the marked windows without it.
    if (why == nullptr && shared && (st.st_mode & 077) != 0)
        why = "open to other users";
    if (why != nullptr) {
        h.error = EPERM;
        h.status = history_status::untrusted;
        h.unusable = why;
        return {};
    }
    // In the runtime directory no one else can reach the file: one made by
    // hand is closed to others all the same.
    if ((st.st_mode & 077) != 0)
        fchmod(file.fd, st.st_mode & 0700);
    return file;
}

// The runtime directory is trusted only as the login makes it: absolute,
// ours, and closed to everyone else. Says why not; empty when it is.
std::string runtime_unusable(const char *dir) {
    if (dir == nullptr || dir[0] == '\0')
        return "XDG_RUNTIME_DIR is not set";
    const std::string named = std::string("XDG_RUNTIME_DIR ") + dir + " is not usable: ";
    if (dir[0] != '/')
        return named + "not an absolute path";
    struct stat st {};
    if (lstat(dir, &st) != 0)
        return named + (errno == ENOENT ? "missing" : std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return named + "a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return named + "not a directory";
    if (st.st_uid != geteuid())
        return named + "owned by another user";
    if ((st.st_mode & 077) != 0)
        return named + "open to other users";
    return {};
}

// The runtime directory's file once it exists; else the shared path, when
// it is ours or we make it; else, when the runtime directory can be used,
// its file, made anew. `own` is empty when it cannot.
unique_fd open_place(const char *shared, const std::string &own, const std::string &no_own,
                     bool create, locked_history &h) {
    if (!own.empty()) {
        unique_fd file = open_trusted(own.c_str(), false, false, h);
        if (file || h.status != history_status::missing)
            return file;
    }
    unique_fd file = open_trusted(shared, create, true, h);
    if (file || h.status != history_status::untrusted)
        return file;
    if (own.empty()) {
        h.unusable += "; " + no_own;
        return {};
    }
    return open_trusted(own.c_str(), create, false, h);
}

// Another run, or any process it handed the open file to, may hold the lock
// for long: the wait is bounded.
bool lock_within(int fd, std::chrono::steady_clock::time_point deadline, locked_history &h) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            h.error = errno;
            h.status = history_status::unreadable;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            h.status = history_status::busy;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Whether `path` still names the file open as `fd`: a run that held the lock
// before us may have renamed a new file over it.
bool still_at(const char *path, int fd) {
    struct stat open_st {};
    struct stat path_st {};
    return fstat(fd, &open_st) == 0 && lstat(path, &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

// Reads the whole file, or fails with the reason in errno.
std::optional<std::string> read_all(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void report_write_failure(const locked_history &h, int error) {
    stowin::say(stderr, stowin::text::cannot_write_history, h.path.c_str(), std::strerror(error));
}

// A file that no directory holds, in the history's own directory, so that
// a run that dies before it commits leaves nothing behind.
int open_unnamed(const std::string &path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Gives the unnamed file open as `fd` the name `name`, which must be free.
// Through /proc where it is mounted; without it, only a privileged process
// may link a descriptor.
bool link_unnamed(int fd, const std::string &name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    return errno == ENOENT && linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Removes what a run killed between the link and the rename left at
// `name`: only a regular file of our own with no other link that no live
// process holds locked. Anything else may be another user's, planted in
// /tmp, and stays.
bool remove_dead(const std::string &name) {
    unique_fd file(open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    return file && fstat(file.fd, &st) == 0 && unusable_reason(st) == nullptr &&
           flock(file.fd, LOCK_EX | LOCK_NB) == 0 && still_at(name.c_str(), file.fd) &&
           unlink(name.c_str()) == 0;
}

// `path` with six random letters after a dot, as mkstemp makes them.
std::optional<std::string> random_name(const std::string &path) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[6];
    if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise))
        return std::nullopt;
    std::string name = path + ".";
    for (unsigned char n : noise)
        name += letters[n % (sizeof letters - 1)];
    return name;
}

// Stages `change` in a file named at once, beside the history: where the
// file system has no unnamed files, or where one cannot be linked.
bool stage_named(const std::string &path, staged_history &change) {
    std::string temp = path + ".XXXXXX";
    unique_fd file(mkostemp(temp.data(), O_CLOEXEC));
    if (!file)
        return false;
    change.path = std::move(temp);
    change.file = std::move(file);
    return flock(change.file.fd, LOCK_EX) == 0 &&
           write_all(change.file.fd, format_history(change.ids));
}

// Names the staged file for the rename. The name is fixed, so that the one
// left by a run killed between its link and its rename is removed by the
// next change: every change of this history commits under its lock, so no
// live run can be at that point now. A name taken by something not ours
// gives way to a random one.
bool name_staged(const locked_history &h, staged_history &change) {
    const int fd = change.file.fd;
    std::string name = h.path + ".new";
    bool linked = link_unnamed(fd, name);
    int error = errno;
    if (!linked && error == EEXIST && remove_dead(name)) {
        linked = link_unnamed(fd, name);
        error = errno;
    }
    if (!linked && error == ENOENT) {
        // No /proc, and no privilege to link a descriptor: written anew.
        staged_history named;
        named.ids = change.ids;
        if (stage_named(h.path, named)) {
            change = std::move(named);
            return true;
        }
        error = errno;
    }
    for (int attempt = 0; !linked && error == EEXIST && attempt < 100; ++attempt) {
        std::optional<std::string> other = random_name(h.path);
        if (!other) {
            error = errno;
            break;
        }
        name = std::move(*other);
        linked = link_unnamed(fd, name);
        error = errno;
    }
    if (!linked) {
        report_write_failure(h, error);
        return false;
    }
    change.path = std::move(name);
    return true;
}

} // namespace

locked_history open_history(const char *shared, const char *runtime_dir, intent why) {
    const std::string no_own = runtime_unusable(runtime_dir);
    const std::string own =
        no_own.empty() ? std::string(runtime_dir) + "/" + history_name : std::string();
    locked_history h;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
    for (;;) {
        h.file = open_place(shared, own, no_own, why == intent::create, h);
        if (!h.file)
            return h;
        if (why == intent::read ||
            (lock_within(h.file.fd, deadline, h) && still_at(h.path.c_str(), h.file.fd)))
            break;
        if (h.status != history_status::ok)
            return h; // busy or a failed lock; otherwise the file was replaced: choose again
        h.file = unique_fd();
    }
    std::optional<std::string> text = read_all(h.file.fd);
    if (!text) {
        h.error = errno;
        h.status = history_status::unreadable;
        h.file = unique_fd();
        return h;
    }
    h.ids = parse_history(*text);
    return h;
}

bool usable(const locked_history &h) {
    using stowin::say;
    namespace text = stowin::text;
    switch (h.status) {
    case history_status::ok:
    case history_status::missing:
        return true;
    case history_status::untrusted:
        say(stderr, text::history_unusable, h.path.c_str(), h.unusable.c_str());
        return false;
    case history_status::uncreatable:
        say(stderr, text::cannot_create_history, h.path.c_str(), std::strerror(h.error));
        return false;
    case history_status::unreadable:
        say(stderr, text::cannot_read_history, h.path.c_str(), std::strerror(h.error));
        return false;
    case history_status::busy: say(stderr, text::history_busy, h.path.c_str()); return false;
    }
    return false;
}

staged_history::staged_history(staged_history &&other) noexcept
    : path(std::move(other.path)), file(std::move(other.file)), ids(std::move(other.ids)) {
    other.path.clear();
}

staged_history &staged_history::operator=(staged_history &&other) noexcept {
    std::swap(path, other.path);
    std::swap(file, other.file);
    std::swap(ids, other.ids);
    return *this;
}

staged_history::~staged_history() {
    if (!path.empty())
        unlink(path.c_str());
}

std::optional<staged_history> stage_history(const locked_history &h, const history &ids) {
    if (!h.file) {
        report_write_failure(h, h.error != 0 ? h.error : ENOENT);
        return std::nullopt;
    }
    // The new file is locked before it appears at the path, so a run waiting
    // for the old one's lock finds it replaced and queues again. It has no
    // name until the commit; where it cannot be unnamed, it is named now.
    staged_history change;
    change.ids = ids;
    change.file = unique_fd(open_unnamed(h.path));
    bool staged = false;
    if (change.file)
        staged = flock(change.file.fd, LOCK_EX) == 0 &&
                 write_all(change.file.fd, format_history(ids));
    else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
        staged = stage_named(h.path, change);
    if (!staged) {
        report_write_failure(h, errno);
        return std::nullopt;
    }
    return change;
}

bool commit_history(locked_history &h, staged_history change) {
    if (change.path.empty() && !name_staged(h, change))
        return false;
    if (rename(change.path.c_str(), h.path.c_str()) != 0) {
        report_write_failure(h, errno);
        return false;
    }
    change.path.clear();
    h.file = std::move(change.file);
    h.ids = std::move(change.ids);
    return true;
}

bool replace_history(locked_history &h, const history &ids) {
    std::optional<staged_history> change = stage_history(h, ids);
    return change && commit_history(h, std::move(*change));
}
