// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "sampling.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "handshake.h"
#include "report.h"

void sample_status(int fd, std::span<char, read_size> buffer)
{
    for (;;) {
        const reading r = read_status(fd, buffer);
        if (r.state < 0) {
            // report_vanished never returns, so the fail call below only sees ENODATA, EBADMSG or
            // another pread error number.
            if (r.error == ESRCH)
                report_vanished(r.error);
            fail("pread", r.error);
        }
        printf(sample_report, getpid(), kernel_tid(), static_cast<int>(r.bytes), r.state);
        if (r.state == 'X') {
            printf(termination_report, getpid(), kernel_tid(), static_cast<int>(observed_tid));
            return;
        }
        // At 100000 microseconds a pause, about fifty samples fit before the five-second watchdog
        // alarm ends the process.
        usleep(pause_microseconds);
    }
}
