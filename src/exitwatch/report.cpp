// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys.h"

int kernel_tid()
{
    return sys_gettid();
}

// Only the observer ends the process, and the observed thread is gone by
// then, so exit and strerror race with nothing.
void report_vanished(int errnum)
{
    printf(vanished_report, getpid(), kernel_tid(), errnum, strerror(ESRCH));  // NOLINT(concurrency-mt-unsafe)
    exit(1);                                                                   // NOLINT(concurrency-mt-unsafe)
}
