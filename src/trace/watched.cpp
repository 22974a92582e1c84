// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The thread ending, and the releaser that lets every ending's task go.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "child.h"
#include "clock.h"
#include "fail.h"
#include "futex.h"
#include "parked.h"
#include "place.h"
#include "watched.h"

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

// Whether the releaser has reaped the run's child, and how that went.
alignas(4) int reaped_word;
std::atomic<int> reap_error;

// When the releaser let the task go, or 0 before it has.
std::atomic<std::int64_t> release_moment;
// Whether the reader has taken its first reading, which must come first.
std::atomic<bool> first_taken;

parked_thread releaser;
pthread_t observed;
bool observed_joined;

void* watched_thread([[maybe_unused]] void* arg)
{
    int expected = waiting;
    if (std::atomic_ref<int>(thread_release_word).compare_exchange_strong(expected, asleep, std::memory_order_acq_rel))
        sleep_while(&thread_release_word, FUTEX_WAIT_PRIVATE, asleep);
    return nullptr;
}

// The releaser's work, on the watched tasks' processors: the reader keeps
// reading while it lets the task go, the wake-up of a sleeping task is made
// on that task's own processor, and the releaser then reaps a child (so that
// the reader can see what the reaping shows) and sleeps rather than ends.
void release_and_reap()
{
    // Waking up takes longer than the reading, so this rarely waits; on the
    // reader's own processor it gives the reader its turn.
    while (!first_taken.load(std::memory_order_acquire))
        if (!threads_placed())
            sched_yield();
    // Taken before the task is let go: from then on the reader may set up
    // the next run.
    int* const word = release_word;
    const int op = wake_op;
    release_moment.store(monotonic_ns(), std::memory_order_release);
    if (row_of(how).released == releasing::by_sigkill)
        kill_child();
    else if (std::atomic_ref<int>(*word).exchange(let_go, std::memory_order_acq_rel) == asleep)
        wake(word, op, INT_MAX);
    if (row_of(how).child != nullptr) {
        reap_error.store(reap_child(), std::memory_order_relaxed);
        store_and_wake(&reaped_word, 1);
    }
}

}  // namespace

unavailable_reason start_threads(ending e)
{
    how = e;
    if (row_of(how).child != nullptr) {
        const unavailable_reason why = prepare_children(how);
        if (is_unavailable(why))
            return why;
    }
    place_threads();
    start_parked(releaser, release_and_reap);
    return {};
}

void end_threads()
{
    end_parked(releaser);
    if (row_of(how).child != nullptr)
        forget_children();
}

watched_task start_watched()
{
    release_moment.store(0, std::memory_order_relaxed);
    first_taken.store(false, std::memory_order_relaxed);
    reaped_word = 0;
    if (row_of(how).child != nullptr) {
        wake_op = FUTEX_WAKE;
        return start_child(release_word);
    }
    thread_release_word = waiting;
    observed_joined = false;
    release_word = &thread_release_word;
    wake_op = FUTEX_WAKE_PRIVATE;
    return {getpid(), start_placed_thread(observed, watched_thread, nullptr)};
}

void release_watched()
{
    ask_parked(releaser);
}

void first_reading_taken()
{
    first_taken.store(true, std::memory_order_release);
}

std::int64_t released_at()
{
    return release_moment.load(std::memory_order_acquire);
}

bool try_join_watched()
{
    if (observed_joined)
        return true;
    const int rc = pthread_tryjoin_np(observed, nullptr);
    if (rc != 0 && rc != EBUSY)
        fail("pthread_tryjoin_np", rc);
    observed_joined = rc == 0;
    return observed_joined;
}

void finish_watched(bool ended)
{
    if (row_of(how).child != nullptr) {
        if (!ended)
            kill_child();
        sleep_while(&reaped_word, FUTEX_WAIT_PRIVATE, 0);
        const int error = reap_error.load(std::memory_order_relaxed);
        if (error != 0)
            fail("waitid", error);
        finish_child();
        return;
    }
    if (observed_joined)
        return;
    const int rc = pthread_join(observed, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
}
