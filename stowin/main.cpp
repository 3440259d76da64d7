// SPDX-License-Identifier: MIT
// stowin: lists the visible top-level windows, hides (unmaps) and shows
// (maps) windows, and remembers the ids it hid so they can be restored.
#include "commands.h"
#include "conversation.h"
#include "lock.h"
#include "output.h"

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Descriptors 0, 1 and 2 that the caller closed are opened on /dev/null, so
// that neither the X connection nor the history file takes one of them and
// receives what is printed.
bool standard_descriptors_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0)
                close(null);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!standard_descriptors_open())
        return 1;
    // A closed pipe shows as a failed write, reported with the exit status
    // for it, not as a kill.
    signal(SIGPIPE, SIG_IGN);
    if (!stowin::open_connection())
        return 1;
    int status = stowin::run_command(argc - 1, argv + 1);
    // A command lets the lock go itself; this finishes that, or lets go
    // for one that failed before it could.
    stowin::finish_release();
    if (!stowin::close_connection())
        status = 1;
    if (!stowin::output_written())
        status = 1;
    return status;
}
