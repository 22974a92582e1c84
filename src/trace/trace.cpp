// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace: a thread's whole end, reading by reading. Each run starts
// one thread, opens its status file while it lives, reads it back to back
// from before the thread is let go until a read fails, and keeps each change
// of the state letter with its count and times.
#include <getopt.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "report.h"
#include "trace.h"

namespace {

constexpr int usage_status = 2;

constexpr char usage_text[] =
    "usage: exitwatch-trace [-n RUNS] [--ending NAME] [--witness LIST] [--json]\n"
    "       exitwatch-trace -h | --help\n"
    "       exitwatch-trace -V | --version\n";

constexpr char help_text[] =
    "Watches threads of its own end, reading each one's /proc stat file back to\n"
    "back from before the thread is let go until a read fails.\n"
    "\n"
    "  -n, --runs RUNS      tasks to watch, one after the other: 1 to 100000 (1)\n"
    "      --ending NAME    how the watched task ends: thread (a thread of ours\n"
    "                       returns), leader, group, exec, process or autoreap\n"
    "      --witness LIST   also ask, after every reading, any of pidfd, kill,\n"
    "                       path and pidfd-wait, separated by commas\n"
    "      --json           JSON Lines: an object per run, then a summary object\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "\n"
    "Exit status: 0 when every run ended with the task vanished, 1 when one\n"
    "ended with an error or timed out or a step failed, 2 for bad usage.\n";

[[noreturn]] void bad_usage(const char* program, const char* what, const char* text)
{
    // Standard error is unbuffered and the status says it all: a failed
    // write here has nowhere better to go.
    if (what != nullptr)
        (void)fprintf(stderr, "%s: %s '%s'\n", program, what, text);
    (void)fputs(usage_text, stderr);
    exit(usage_status);  // NOLINT(concurrency-mt-unsafe): no other thread yet
}

// What was printed is the result: losing it is a failure, not `status`.
int flushed(int status)
{
    if (fflush(stdout) != 0)
        fail("write", errno);
    if (ferror(stdout) != 0)  // an earlier write failed; its errno is gone
        fail("write", EIO);
    return status;
}

// Decimal digits and nothing else (no sign, blank or suffix), from 1 to
// max_runs; 0 for anything else.
unsigned parse_runs(std::string_view text)
{
    unsigned runs = 0;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), runs);
    if (error != std::errc() || end != text.end() || runs > max_runs)
        return 0;
    return runs;
}

// The ending named `text`; false for a name that is none.
bool parse_ending(std::string_view text, ending& e)
{
    const auto* found = std::find_if(std::begin(endings), std::end(endings),
                                     [text](ending candidate) { return text == ending_name(candidate); });
    if (found == std::end(endings))
        return false;
    e = *found;
    return true;
}

// The witnesses named in `text`, comma-separated, each once, as a set; 0
// for a list that is empty, names one twice or names one that is none.
unsigned parse_witnesses(std::string_view text)
{
    unsigned named = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        const auto* found = std::find_if(std::begin(witnesses), std::end(witnesses),
                                         [name](witness w) { return name == witness_name(w); });
        if (found == std::end(witnesses) || (named & witness_bit(*found)) != 0)
            return 0;
        named |= witness_bit(*found);
        if (comma == std::string_view::npos)
            return named;
        text.remove_prefix(comma + 1);
    }
}

// Large, so process-wide rather than on the stack.
summary all;
run_record run;

}  // namespace

int main(int argc, char** argv)
{
    if (exec_ending_child())
        _exit(0);
    static const option long_options[] = {
        {"runs", required_argument, nullptr, 'n'},
        {"ending", required_argument, nullptr, 'e'},
        {"witness", required_argument, nullptr, 'w'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    unsigned runs = 1;
    bool json = false;
    // The only thread yet: getopt_long's static state is ours alone.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    for (int opt; (opt = getopt_long(argc, argv, "n:hV", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'n':
            runs = parse_runs(optarg);
            if (runs == 0)
                bad_usage(argv[0], "runs must be a whole number from 1 to 100000, not", optarg);
            break;
        case 'e':
            if (!parse_ending(optarg, all.how))
                bad_usage(argv[0], "the ending is thread, leader, group, exec, process or autoreap, not", optarg);
            all.ending_named = true;
            break;
        case 'w':
            all.asked = parse_witnesses(optarg);
            if (all.asked == 0)
                bad_usage(argv[0], "the witnesses are pidfd, kill, path and pidfd-wait, each named once and separated by commas, not", optarg);
            all.ending_named = true;
            break;
        case 'j':
            json = true;
            break;
        case 'h':
            (void)fputs(usage_text, stdout);
            (void)fputs(help_text, stdout);
            return flushed(0);
        case 'V':
            (void)puts("exitwatch-trace " EXITWATCH_VERSION);
            return flushed(0);
        default:  // getopt_long has said what was wrong
            bad_usage(argv[0], nullptr, nullptr);
        }
    }
    if (optind < argc)
        bad_usage(argv[0], "takes no operand, not", argv[optind]);

    utsname host{};
    if (uname(&host) != 0)
        fail("uname", errno);

    start_threads(all.how);
    start_witnesses(all.asked);
    bool all_vanished = true;
    for (unsigned number = 1; number <= runs; ++number) {
        trace_run(run, all);
        tally(all, run);
        print_run(stdout, json, number, run, all);
        if (run.end == run_end::error) {
            print_error(stderr, false, run.error);
            (void)putc('\n', stderr);
        }
        all_vanished = all_vanished && run.end == run_end::vanished;
    }
    end_witnesses();
    end_threads();
    print_summary(stdout, json, all, host);
    return flushed(all_vanished ? 0 : 1);
}
