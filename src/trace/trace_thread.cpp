// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The watched task of a trace run, how it is let go and how it is reaped.
// Its end is disturbed as little as can be: no other thread of ours starts
// or ends while it ends, and the reader and the ending task never wait for
// each other's processor.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "handshake.h"
#include "report.h"
#include "sys.h"
#include "trace.h"

namespace {

ending how;

// Futex words, so that a thread that waits sleeps, and one that lets it go
// never waits. The watched thread's, when it is ours: it sleeps until let go.
alignas(4) int thread_release_word;
// The word that lets the run's task go, ours or in a child's shared page,
// and the futex operations that reach it.
int* release_word;
int wake_op;
constexpr int waiting = 0;
constexpr int let_go = 1;
constexpr int asleep = 2;

// The releaser's: it sleeps until the reader asks for a release, or for its
// own end.
alignas(4) int ask_word;
constexpr int idle = 0;
constexpr int release_asked = 1;
constexpr int end_asked = 2;

// Whether the releaser has reaped the run's child, and how that went.
alignas(4) int reaped_word;
std::atomic<int> reap_error;

// When the releaser let the task go, or 0 before it has.
std::atomic<std::int64_t> release_moment;
// Whether the reader has taken its first reading, which must come first.
std::atomic<bool> first_taken;

pthread_t releaser;
pthread_t observed;

void wake(int* word, int op, int count)
{
    if (sys_futex_wake(word, op, count) < 0)
        fail("futex", errno);
}

void* observed_thread_of_trace([[maybe_unused]] void* arg)
{
    observed_tid = kernel_tid();
    pthread_barrier_wait(&ready_barrier);
    int expected = waiting;
    if (std::atomic_ref<int>(thread_release_word).compare_exchange_strong(expected, asleep, std::memory_order_acq_rel))
        sleep_while(&thread_release_word, FUTEX_WAIT_PRIVATE, asleep);
    return nullptr;
}

// One thread for all runs, on the watched tasks' processors: the reader
// keeps reading while it lets the task go, the wake-up of a sleeping task
// is made on that task's own processor, and the releaser then reaps a child
// (so that the reader can see what the reaping shows) and sleeps rather than
// ends.
void* releasing([[maybe_unused]] void* arg)
{
    std::atomic_ref<int> ask(ask_word);
    for (;;) {
        sleep_while(&ask_word, FUTEX_WAIT_PRIVATE, idle);
        if (ask.exchange(idle, std::memory_order_acq_rel) == end_asked)
            return nullptr;
        // Waking up takes longer than the reading, so this rarely waits; on
        // the reader's own processor it gives the reader its turn.
        while (!first_taken.load(std::memory_order_acquire))
            if (!threads_placed())
                sched_yield();
        // Taken before the task is let go: from then on the reader may set
        // up the next run.
        int* const word = release_word;
        const int op = wake_op;
        release_moment.store(monotonic_ns(), std::memory_order_release);
        if (std::atomic_ref<int>(*word).exchange(let_go, std::memory_order_acq_rel) == asleep)
            wake(word, op, INT_MAX);
        if (how != ending::thread) {
            reap_error.store(reap_child(), std::memory_order_relaxed);
            std::atomic_ref<int>(reaped_word).store(1, std::memory_order_release);
            wake(&reaped_word, FUTEX_WAKE_PRIVATE, 1);
        }
    }
}

void ask_releaser(int what)
{
    std::atomic_ref<int>(ask_word).store(what, std::memory_order_release);
    wake(&ask_word, FUTEX_WAKE_PRIVATE, 1);
}

}  // namespace

std::int64_t monotonic_ns()
{
    // Served by the vDSO, so the reading loop asks the kernel for nothing but
    // the read; CLOCK_MONOTONIC has no way to fail on Linux.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * ns_per_second + now.tv_nsec;
}

void start_threads(ending e)
{
    how = e;
    place_threads();
    if (how != ending::thread)
        prepare_children(how);
    start_placed_thread(releaser, releasing);
}

void end_threads()
{
    ask_releaser(end_asked);
    const int rc = pthread_join(releaser, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
    if (how != ending::thread)
        forget_children();
}

watched_task start_watched()
{
    release_moment.store(0, std::memory_order_relaxed);
    first_taken.store(false, std::memory_order_relaxed);
    reaped_word = 0;
    if (how != ending::thread) {
        wake_op = FUTEX_WAKE;
        return start_child(release_word);
    }
    const int rc = pthread_barrier_init(&ready_barrier, nullptr, 2);
    if (rc != 0)
        fail("pthread_barrier_init", rc);
    thread_release_word = waiting;
    release_word = &thread_release_word;
    wake_op = FUTEX_WAKE_PRIVATE;
    start_placed_thread(observed, observed_thread_of_trace);
    pthread_barrier_wait(&ready_barrier);
    return {getpid(), observed_tid};
}

void release_watched()
{
    ask_releaser(release_asked);
}

void first_reading_taken()
{
    first_taken.store(true, std::memory_order_release);
}

std::int64_t released_at()
{
    return release_moment.load(std::memory_order_acquire);
}

void finish_watched(bool ended)
{
    if (how != ending::thread) {
        if (!ended)
            kill_child();
        sleep_while(&reaped_word, FUTEX_WAIT_PRIVATE, 0);
        const int error = reap_error.load(std::memory_order_relaxed);
        if (error != 0)
            fail("waitid", error);
        finish_child();
        return;
    }
    int rc = pthread_join(observed, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
    rc = pthread_barrier_destroy(&ready_barrier);
    if (rc != 0)
        fail("pthread_barrier_destroy", rc);
}
