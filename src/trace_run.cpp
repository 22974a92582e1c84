// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "handshake.h"
#include "report.h"
#include "status_file.h"
#include "trace.h"

namespace {

// When the observed thread was let go, on the readings' clock. Written by the
// releasing thread, read by the first thread only after joining it.
std::int64_t release_ns;

std::int64_t monotonic_ns()
{
    // Served by the vDSO, so the reading loop asks the kernel for nothing but
    // the read; CLOCK_MONOTONIC has no way to fail on Linux.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * ns_per_second + now.tv_nsec;
}

// The observed thread's partner at release_barrier, so that the first
// thread can go on reading while the observed one is let go.
void* release_observed([[maybe_unused]] void* arg)
{
    release_ns = monotonic_ns();
    pthread_barrier_wait(&release_barrier);
    return nullptr;
}

pthread_t start(void* (*routine)(void*))
{
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, routine, nullptr);
    if (rc != 0)
        fail("pthread_create", rc);
    return thread;
}

void join(pthread_t thread)
{
    const int rc = pthread_join(thread, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
}

void destroy(pthread_barrier_t* barrier)
{
    const int rc = pthread_barrier_destroy(barrier);
    if (rc != 0)
        fail("pthread_barrier_destroy", rc);
}

void end_run(run_record& run, std::int64_t now, run_end end, int error)
{
    run.end = end;
    run.end_ns = now;
    run.error = error;
}

// Keeps one reading, taken at `now`; false once it has ended the run, by its
// end or by reaching `deadline`.
bool note(run_record& run, const reading& r, std::int64_t now, std::int64_t deadline)
{
    if (r.state < 0) {
        end_run(run, now, r.error == ESRCH ? run_end::vanished : run_end::error, r.error);
        return false;
    }
    if (run.spans > 0 && run.states[run.spans - 1].letter == r.state) {
        state_span& same = run.states[run.spans - 1];
        ++same.reads;
        same.last_ns = now;
    } else {
        // A new span is a change of the letter for every span but the first.
        run.states[run.spans++] = {r.state, 1, now, now};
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

}  // namespace

void trace_run(run_record& run, histogram& read_times)
{
    init_handshake();
    const pthread_t observed = start(quiet_observed_thread);
    pthread_barrier_wait(&ready_barrier);
    char* path = nullptr;
    status_path(&path, observed_tid);
    const int fd = open_status(path);
    free(path);  // NOLINT(cppcoreguidelines-no-malloc): asprintf's

    run.spans = 0;
    char buffer[read_size];
    // Taken before the release, so that every run starts with the thread
    // alive; the releasing thread starts only after it.
    const reading alive = read_status(fd, buffer);
    const std::int64_t first = monotonic_ns();
    // The release comes after the first reading, so no run times out before
    // this; only a run still going then joins the releasing thread to learn
    // the moment of release, and with it the true deadline.
    std::int64_t deadline = first + timeout_ns;
    bool going = note(run, alive, first, deadline);
    const pthread_t releaser = start(release_observed);
    bool releaser_joined = false;

    // Back to back: nothing but the read, the clock and memory of our own
    // (and, past the first deadline only, the one join).
    std::int64_t previous = 0;
    while (going) {
        const reading r = read_status(fd, buffer);
        const std::int64_t now = monotonic_ns();
        if (previous != 0)
            add(read_times, now - previous);
        previous = now;
        if (now >= deadline && !releaser_joined) {
            join(releaser);
            releaser_joined = true;
            deadline = release_ns + timeout_ns;
        }
        going = note(run, r, now, deadline);
    }

    if (!releaser_joined)
        join(releaser);
    join(observed);
    if (close(fd) != 0)
        fail("close", errno);
    destroy(&ready_barrier);
    destroy(&release_barrier);

    for (unsigned i = 0; i < run.spans; ++i) {
        run.states[i].first_ns -= release_ns;
        run.states[i].last_ns -= release_ns;
    }
    run.end_ns -= release_ns;
}
