// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Everything the program tells the outside world: report lines on standard
// output, failure reports on standard error, and the exit statuses.
#pragma once

// The failure reports: fail(), shared with exitwatch-trace.
#include "fail.h"

// Every report line opens with "PID.TID ", both fetched at the moment of
// printing; each format below takes those two numbers first.
inline constexpr const char creation_report[] = "%d.%d thread creation: TTID=%d\n";
inline constexpr const char opened_report[] = "%d.%d opened %s fd %d\n";
inline constexpr const char sample_report[] = "%d.%d pread returns %d, state=%c\n";
// No line feed: "state=X" are the last bytes of a successful run.
inline constexpr const char termination_report[] = "%d.%d thread termination: tid=%d state=X";
inline constexpr const char vanished_report[] = "%d.%d pread returns %d (%s)\n";

// The calling thread's kernel thread id, from the gettid system call.
int kernel_tid();

// The task was gone before X was seen: the vanished report, then status 1.
[[noreturn]] void report_vanished(int errnum);
