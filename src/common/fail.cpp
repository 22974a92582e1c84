// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "fail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Only one thread of ours ends the process, and the others are parked or gone
// by then, so exit and perror's strerror race with nothing.
void fail(const char* label, int errnum)
{
    errno = errnum;
    perror(label);
    exit(1);  // NOLINT(concurrency-mt-unsafe)
}
