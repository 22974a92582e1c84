// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "table.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <numeric>

#include "clock.h"
#include "fail.h"
#include "run.h"

namespace {

// The value passed to quantile wherever a median is read.
constexpr unsigned median = 500;

// Large, so process-wide rather than on the stack.
table_data data;

// "\rtracing 5 of 18: group, asking pidfd,kill,path" on a terminal's
// standard error, and nothing elsewhere.
void progress(unsigned done, ending e, witness_set set)
{
    // `done` counts from zero, so the first trace shows "1 of" the total of ending_kinds times
    // witness_sets; the leading carriage return rewrites the same line each time.
    if (isatty(STDERR_FILENO) == 0)
        return;
    (void)fprintf(stderr, "\rtracing %u of %u: %-10s %-32s", done + 1, ending_kinds * witness_sets, ending_name(e),
                  witness_set_table[static_cast<unsigned>(set)].label);
}

void progress_done()
{
    // Spaces between two carriage returns blank the progress line, so the tables start on a clean
    // line.
    if (isatty(STDERR_FILENO) != 0)
        (void)fprintf(stderr, "\r%64s\r", "");
}

int processors_allowed()
{
    cpu_set_t allowed;
    // Counts the processors this process may run on, from its affinity mask, not every processor
    // the machine has; a failing call ends the process through fail.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        fail("sched_getaffinity", errno);
    return CPU_COUNT(&allowed);
}

void date_now(char (&date)[date_size])
{
    const time_t now = time(nullptr);
    tm utc{};
    // Whether gmtime_r or strftime fails, the date is left empty rather than partly written.
    if (gmtime_r(&now, &utc) == nullptr || strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc) == 0)
        date[0] = '\0';
}

}  // namespace

// none asks no witness; own_thread asks every witness marked as a waiter and reader every one that
// is not, so the two sets split witness_table between them.
unsigned witnesses_of(witness_set set)
{
    if (set == witness_set::none)
        return 0;
    const bool waiters = set == witness_set::own_thread;
    return std::accumulate(std::begin(witness_table), std::end(witness_table), 0U,
                           [waiters](unsigned named, const witness_row& w) {
                               return w.waiter == waiters ? named | witness_bit(w.id) : named;
                           });
}

// The processor part is chosen at compile time from the target's predefined macros; an unlisted
// target gets the version alone.
const char* build_name()
{
#if defined(__x86_64__)
    return "exitwatch-trace " EXITWATCH_VERSION ", x86-64";
#elif defined(__i386__)
    return "exitwatch-trace " EXITWATCH_VERSION ", 32-bit x86";
#elif defined(__aarch64__)
    return "exitwatch-trace " EXITWATCH_VERSION ", arm64";
#elif defined(__arm__)
    return "exitwatch-trace " EXITWATCH_VERSION ", armhf";
#elif defined(__riscv) && __riscv_xlen == 64
    return "exitwatch-trace " EXITWATCH_VERSION ", riscv64";
#else
    return "exitwatch-trace " EXITWATCH_VERSION;
#endif
}

kept_trace keep(const summary& all, unsigned asked)
{
    kept_trace k{};
    k.runs = all.runs;
    k.asked = asked;
    k.ending_unavailable = all.ending_unavailable;
    // An ending the machine does not allow ran no run, so only runs, asked and its reason are kept
    // and every other field stays zero.
    if (is_unavailable(k.ending_unavailable))
        return k;
    k.z_runs = all.z_seen;
    k.x_runs = all.x_seen;
    k.z_seen = wilson(all.z_seen, all.runs);
    k.x_seen = wilson(all.x_seen, all.runs);
    // Medians are read only from histograms that hold something; an empty one gives 0.
    k.end_ns = all.end_times.total > 0 ? quantile(all.end_times, median) : 0;
    k.end_reading_ns = end_reading_ns(all);
    k.z_lasts = length_of(all.zombie, k.z_seen, k.end_reading_ns);
    k.x_lasts = length_of(all.dead, k.x_seen, k.end_reading_ns);
    for (unsigned e = 0; e < event_kinds; ++e) {
        const event_tally& t = all.events[e];
        k.event_runs[e] = t.runs;
        k.event_seen[e] = wilson(t.runs, all.runs);
        k.event_from_end_ns[e] = t.runs > 0 ? quantile(t.from_end, median) : 0;
    }
    k.unavailable = all.unavailable;
    return k;
}

// Each ending of ending_table is traced once with each witness set, in table order, and each
// trace's summary is reduced to a kept_trace before the next one reuses `all` and `run`.
int trace_table(const trace_options& chosen, const utsname& host, run_record& run, summary& all)
{
    data.runs = chosen.runs;
    data.processors = processors_allowed();
    date_now(data.date);
    const std::int64_t started = monotonic_ns();
    bool all_vanished = true;
    unsigned done = 0;
    for (const ending_row& e : ending_table) {
        for (unsigned s = 0; s < witness_sets; ++s) {
            const auto set = static_cast<witness_set>(s);
            // Each trace copies the chosen options and sets its own ending and witnesses, so
            // `chosen` itself is never changed.
            trace_options one = chosen;
            one.how = e.id;
            one.ending_named = true;
            one.asked = witnesses_of(set);
            progress(done++, e.id, set);
            // Zeroed in place: a summary is too large for a temporary.
            std::memset(&all, 0, sizeof all);
            // trace_runs stands first so it still runs once all_vanished is false; with the
            // operands swapped, short-circuiting would skip every later trace.
            all_vanished = trace_runs(one, run, all, false) && all_vanished;
            // Kept now, because the next trace zeroes `all`.
            data.traces[static_cast<unsigned>(e.id)][s] = keep(all, one.asked);
        }
    }
    progress_done();
    // Half a second is added before dividing, so the elapsed time rounds to the nearest second:
    // 2.4 s prints 2 and 2.5 s prints 3.
    data.seconds = (monotonic_ns() - started + ns_per_second / 2) / ns_per_second;
    if (chosen.out == format::json)
        print_table_json(stdout, data, host);
    else
        print_table_markdown(stdout, data, host);
    return all_vanished ? 0 : 1;
}
