#include "sampling.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "handshake.h"
#include "report.h"

int state_letter(std::string_view reading)
{
    const auto paren = reading.rfind(')');
    if (paren == std::string_view::npos || reading.size() - paren < 3)
        return -1;
    return static_cast<unsigned char>(reading[paren + 2]);
}

void sample_status(int fd, std::span<char, read_size> buffer)
{
    for (;;) {
        // Always offset 0 of the descriptor opened while the thread lived:
        // the path may name nothing, or another task, by now.
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), 0);
        if (n == 0)
            fail("pread", ENODATA);  // sets no errno; never report a stale one
        if (n < 0) {
            const int err = errno;
            if (err == ESRCH)
                report_vanished(err);
            fail("pread", err);
        }
        const int state = state_letter({buffer.data(), static_cast<size_t>(n)});
        if (state < 0)
            fail("pread", EBADMSG);
        printf(sample_report, getpid(), kernel_tid(), static_cast<int>(n), state);
        if (state == 'X') {
            printf(termination_report, getpid(), kernel_tid(), static_cast<int>(observed_tid));
            return;
        }
        usleep(pause_microseconds);
    }
}
