// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace: a thread's whole end, reading by reading. Each run starts
// one thread, opens its status file while it lives, reads it back to back
// from before the thread is let go until a read fails, and keeps each change
// of the state letter with its count and times.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "child.h"
#include "fail.h"
#include "options.h"
#include "output.h"
#include "run.h"
#include "summary.h"
#include "table.h"

namespace {

// Large, so process-wide rather than on the stack.
summary all;
run_record run;

}  // namespace

int main(int argc, char** argv)
{
    if (exec_ending_child())
        _exit(0);
    const trace_options chosen = parse_options(argc, argv);

    utsname host{};
    if (uname(&host) != 0)
        fail("uname", errno);

    if (chosen.table)
        return flushed(trace_table(chosen, host, run, all));
    const bool all_vanished = trace_runs(chosen, run, all, true);
    print_summary(stdout, chosen, all, host);
    return flushed(all_vanished ? 0 : 1);
}
