#include "core.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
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

// /tmp is shared, so the file is never reached through a link, symbolic or
// hard, and is trusted only as a regular file of our own. O_NONBLOCK keeps a
// planted FIFO from stalling the open. On success the descriptor holds the
// file's lock.
unique_fd open_history(const char *path, int mode, int &error) {
    int flags = mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    unique_fd file(open(path, flags, 0600));
    if (!file) {
        error = errno;
        return {};
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        error = EPERM;
        return {};
    }
    bool writing = (mode & O_ACCMODE) != O_RDONLY;
    int status = fcntl(file.fd, F_GETFL);
    if (status == -1 || fcntl(file.fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        flock(file.fd, writing ? LOCK_EX : LOCK_SH) != 0) {
        error = errno;
        return {};
    }
    return file;
}

// Reads the whole file; a read error ends the text where it happened.
std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

bool write_at(int fd, std::string_view text) {
    off_t offset = 0;
    while (!text.empty()) {
        ssize_t n = pwrite(fd, text.data(), text.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        offset += n;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces the file's content `old` with `text`. Overwriting before
// truncating keeps the old bytes if the disk fills up.
int rewrite(int fd, std::string_view old, std::string_view text) {
    errno = 0;
    if (write_at(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0)
        return 0;
    int error = errno != 0 ? errno : EIO;
    if (write_at(fd, old))
        (void)ftruncate(fd, static_cast<off_t>(old.size()));
    return error;
}

// Applies `edit` to the history under the lock and rewrites the file when it
// says it changed something. A missing file is only created when needed.
template <class Edit> change update_history(const char *path, Edit edit) {
    locked_history h = lock_history(path, false);
    if (!h.file && h.open_error == ENOENT) {
        history none;
        if (!edit(none))
            return change::none;
        h = lock_history(path, true);
    }
    history ids = h.ids;
    if (!edit(ids))
        return change::none;
    return store(h, ids) ? change::made : change::failed;
}

} // namespace

history read_history(const char *path) {
    int error = 0;
    unique_fd file = open_history(path, O_RDONLY, error);
    return file ? parse_history(read_all(file.fd)) : history{};
}

locked_history lock_history(const char *path, bool create) {
    locked_history h;
    h.path = path;
    h.file = open_history(path, O_RDWR | (create ? O_CREAT : 0), h.open_error);
    if (h.file) {
        h.text = read_all(h.file.fd);
        h.ids = parse_history(h.text);
    }
    return h;
}

bool store(locked_history &h, const history &ids) {
    int error = h.open_error;
    if (h.file) {
        std::string text = format_history(ids);
        error = rewrite(h.file.fd, h.text, text);
        if (error == 0) {
            h.text = std::move(text);
            h.ids = ids;
            return true;
        }
    }
    std::fprintf(stderr, "[stowin] Cannot write history file %s: %s\n", h.path,
                 std::strerror(error));
    return false;
}

change add_to_history(const char *path, window_id id) {
    return update_history(path, [id](history &ids) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return false;
        ids.push_back(id);
        return true;
    });
}

change remove_from_history(const char *path, window_id id) {
    return update_history(path, [id](history &ids) { return std::erase(ids, id) > 0; });
}
