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
#include "watched.h"
#include "witness.h"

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

    start_threads(chosen.how);
    start_witnesses(chosen.asked);
    bool all_vanished = true;
    for (unsigned number = 1; number <= chosen.runs; ++number) {
        trace_run(chosen, run, all);
        tally(all, run);
        print_run(stdout, chosen, number, run, all);
        if (run.end == run_end::error) {
            print_error(stderr, format::text, run.error);
            (void)putc('\n', stderr);
        }
        all_vanished = all_vanished && run.end == run_end::vanished;
    }
    end_witnesses();
    end_threads();
    print_summary(stdout, chosen, all, host);
    return flushed(all_vanished ? 0 : 1);
}
