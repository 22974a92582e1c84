#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "handshake.h"
#include "report.h"
#include "status_file.h"
#include "trace.h"

namespace {

// When the observed thread was let go, on the readings' clock; 0 until then.
std::atomic<std::int64_t> release_ns;

std::int64_t monotonic_ns()
{
    // Served by the vDSO, so the reading loop asks the kernel for nothing but
    // the read; CLOCK_MONOTONIC has no way to fail on Linux.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The observed thread's partner at release_barrier, so that the first
// thread can go on reading while the observed one is let go.
void* release_observed([[maybe_unused]] void* arg)
{
    release_ns.store(monotonic_ns(), std::memory_order_relaxed);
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

void end_run(run_record& run, run_end end, std::int64_t now, int error)
{
    run.end = end;
    run.end_ns = now;
    run.error = error;
}

// Keeps one reading, taken at `now`; false once it has ended the run. The
// timeout counts from `since`.
bool note(run_record& run, const reading& r, std::int64_t now, std::int64_t since)
{
    if (r.state < 0) {
        end_run(run, r.error == ESRCH ? run_end::vanished : run_end::error, now, r.error);
        return false;
    }
    if (run.changes > 0 && run.states[run.changes - 1].letter == r.state) {
        state_span& same = run.states[run.changes - 1];
        ++same.reads;
        same.last_ns = now;
    } else if (run.changes < max_changes) {
        run.states[run.changes++] = {r.state, 1, now, now};
    } else {
        end_run(run, run_end::error, now, too_many_changes);
        return false;
    }
    if (now - since >= timeout_ns) {
        end_run(run, run_end::timeout, now, 0);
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
    char* path = status_path(observed_tid);
    const int fd = open_status(path);
    free(path);  // NOLINT(cppcoreguidelines-no-malloc): asprintf's

    run.changes = 0;
    release_ns.store(0, std::memory_order_relaxed);
    char buffer[read_size];
    // Taken before the release, so that every run starts with the thread
    // alive; the releasing thread starts only after it.
    const reading alive = read_status(fd, buffer);
    const std::int64_t first = monotonic_ns();
    bool going = note(run, alive, first, first);
    const pthread_t releaser = start(release_observed);

    // Back to back: nothing but the read, the clock and memory of our own.
    std::int64_t previous = 0;
    while (going) {
        const reading r = read_status(fd, buffer);
        const std::int64_t now = monotonic_ns();
        if (previous != 0)
            add(read_times, now - previous);
        previous = now;
        const std::int64_t released = release_ns.load(std::memory_order_relaxed);
        going = note(run, r, now, released != 0 ? released : first);
    }

    join(releaser);
    join(observed);
    if (close(fd) != 0)
        fail("close", errno);
    destroy(&ready_barrier);
    destroy(&release_barrier);

    const std::int64_t released = release_ns.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < run.changes; ++i) {
        run.states[i].first_ns -= released;
        run.states[i].last_ns -= released;
    }
    run.end_ns -= released;
}
