// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "clock.h"
#include "fail.h"
#include "output.h"
#include "run.h"
#include "status_file.h"
#include "watched.h"
#include "witness.h"

namespace {

void end_run(run_record& run, std::int64_t now, run_end end, int error)
{
    run.end = end;
    run.end_ns = now;
    run.error = error;
}

// Keeps one reading, started after `started` and taken at `now`; false once
// it has ended the run, by its end or by reaching `deadline`.
bool note(run_record& run, const reading& r, std::int64_t started, std::int64_t now, std::int64_t deadline)
{
    if (r.state < 0) {
        end_run(run, now, r.error == ESRCH ? run_end::vanished : run_end::error, r.error);
        return false;
    }
    if (run.spans > 0 && run.states[run.spans - 1].letter == r.state) {
        state_span& same = run.states[run.spans - 1];
        ++same.reads;
        same.last_ns = now;
        same.last_started_ns = started;
    } else {
        // A new span is a change of the letter for every span but the first.
        run.states[run.spans++] = {r.state, 1, now, now, started};
        if (run.spans - 1 > max_changes) {
            end_run(run, now, run_end::error, too_many_changes);
            return false;
        }
    }
    if (now >= deadline) {
        end_run(run, now, run_end::timeout, 0);
        return false;
    }
    return true;
}

// The readings after the first, which returned at `previous`, back to back:
// nothing but the read, the clock and memory of our own (and, past the first
// deadline only, the moment of release); with witnesses, each asked after
// every reading, then alone until each has ended.
template <bool with_witnesses>
void read_on(run_record& run, int fd, std::span<char, read_size> buffer, bool going, bool asking, std::int64_t deadline,
             std::int64_t previous, histogram& read_times)
{
    bool deadline_known = false;
    // From the first reading to the second the releaser was told: not a
    // time between two readings back to back.
    bool back_to_back = false;
    while (going) {
        const reading r = read_status(fd, buffer);
        const std::int64_t now = monotonic_ns();
        if (back_to_back)
            add(read_times, now - previous);
        back_to_back = true;
        if (now >= deadline && !deadline_known) {
            std::int64_t release_ns = 0;
            while ((release_ns = released_at()) == 0)
                sched_yield();  // the releaser may share our processor
            deadline = release_ns + timeout_ns;
            deadline_known = true;
        }
        going = note(run, r, previous, now, deadline);
        previous = now;
        if constexpr (with_witnesses)
            asking = ask_witnesses(run.answers, !going);
    }
    if constexpr (with_witnesses) {
        // A read may fail before the release has been made (as an error);
        // the witnesses are then timed from the release like any other.
        std::int64_t release_ns = 0;
        while ((release_ns = released_at()) == 0)
            sched_yield();
        const std::int64_t witness_deadline = release_ns + timeout_ns;
        while (asking && monotonic_ns() < witness_deadline)
            asking = ask_witnesses(run.answers, true);
    }
}

}  // namespace

void trace_run(const trace_options& chosen, run_record& run, summary& all)
{
    run.task = start_watched();
    char* path = nullptr;
    status_path(&path, run.task.pid, run.task.tid);
    const int fd = open_status(path);
    free(path);  // NOLINT(cppcoreguidelines-no-malloc): asprintf's
    run.answers = {};
    if (chosen.asked != 0)
        arm_witnesses(run.task, all.unavailable);

    run.spans = 0;
    char buffer[read_size];
    // Taken before the release, so that every run starts with the thread
    // alive.
    release_watched();
    const std::int64_t asked = monotonic_ns();
    const reading alive = read_status(fd, buffer);
    const std::int64_t first = monotonic_ns();
    first_reading_taken();
    // The release comes after the first reading, so no run times out before
    // this; only a run still going then asks when the release was, for the
    // true deadline.
    const std::int64_t deadline = first + timeout_ns;
    const bool going = note(run, alive, asked, first, deadline);
    if (chosen.asked == 0) {
        read_on<false>(run, fd, buffer, going, false, deadline, first, all.read_times);
    } else {
        // After the reading, as every other, but not before the release.
        const bool asking = ask_witnesses(run.answers, !going);
        read_on<true>(run, fd, buffer, going, asking, deadline, first, all.read_times);
    }

    finish_watched(run.end == run_end::vanished);
    if (chosen.asked != 0)
        disarm_witnesses(run.answers);
    if (close(fd) != 0)
        fail("close", errno);
    // Set before the task was let go, which it was before it ended.
    const std::int64_t release_ns = released_at();
    run.release_monotonic_ns = release_ns;

    for (unsigned i = 0; i < run.spans; ++i) {
        run.states[i].first_ns -= release_ns;
        run.states[i].last_ns -= release_ns;
        run.states[i].last_started_ns -= release_ns;
    }
    run.end_ns -= release_ns;
    for (witness_answer& a : run.answers) {
        if (a.seen) {
            a.asked_ns -= release_ns;
            a.at_ns -= release_ns;
        }
    }
}

bool trace_runs(const trace_options& chosen, run_record& run, summary& all, bool print)
{
    all.ending_unavailable = start_threads(chosen.how);
    if (is_unavailable(all.ending_unavailable))
        return true;  // no run, and none that did not vanish
    start_witnesses(chosen.asked, chosen.how);
    bool all_vanished = true;
    for (unsigned number = 1; number <= chosen.runs; ++number) {
        trace_run(chosen, run, all);
        tally(all, run);
        if (print)
            print_run(stdout, chosen, number, run, all);
        if (print && run.end == run_end::error) {
            print_error(stderr, format::text, run.error);
            (void)putc('\n', stderr);
        }
        all_vanished = all_vanished && run.end == run_end::vanished;
    }
    end_witnesses();
    end_threads();
    return all_vanished;
}
