// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-account EVENTS RUNS: the kernel's account (account.h) of each
// run in RUNS (exitwatch-trace's --json output) by the tracepoints in EVENTS
// (a tracefs instance's trace, then its per-CPU stats), one verdict a line.
// Where any run disagreed, what the events held for the runs follows on
// standard error. Status 0 once every run is judged (agreeing or not), 2
// when a file cannot be read.
// exitwatch-account --ends EVENTS RUNS: instead, when each run's task
// exited and last left its processor, in us from its release, a line a run
// ("-" where the events cannot say).
#include <cstdio>
#include <cstring>
#include <string>

#include "account.h"

int main(int argc, char** argv)
{
    const bool ends = argc == 4 && std::strcmp(argv[1], "--ends") == 0;
    if (argc != 3 && !ends) {
        std::fputs("usage: exitwatch-account [--ends] EVENTS RUNS\n", stderr);
        return 2;
    }
    std::string events;
    std::string runs;
    std::string why;
    if (!read_whole(argv[argc - 2], events, why) || !read_whole(argv[argc - 1], runs, why)) {
        std::fprintf(stderr, "exitwatch-account: %s\n", why.c_str());
        return 2;
    }
    if (ends) {
        for (const std::string& end : account_ends(events, runs))
            std::printf("%s\n", end.c_str());
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    bool agreed = true;
    for (const std::string& verdict : account_verdicts(events, runs)) {
        std::printf("%s\n", verdict.c_str());
        agreed = agreed && verdict == "agreed";
    }
    if (!agreed)
        for (const std::string& line : account_detail(events, runs))
            std::fprintf(stderr, "exitwatch-account: %s\n", line.c_str());
    return std::fflush(stdout) == 0 ? 0 : 2;
}
