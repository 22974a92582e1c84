// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The observed thread of a trace run, and how it is let go. Its end is
// disturbed as little as can be: no other thread of ours starts or ends
// while it ends, and the reader and the ending thread never wait for each
// other's processor.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "handshake.h"
#include "report.h"
#include "trace.h"

namespace {

// Futex words, so that a thread that waits sleeps, and one that lets it go
// never waits.
// The observed thread's: it sleeps until let go.
alignas(4) int release_word;
constexpr int waiting = 0;
constexpr int let_go = 1;
constexpr int asleep = 2;
// The releaser's: it sleeps until the reader asks for a release, or for its
// own end.
alignas(4) int ask_word;
constexpr int idle = 0;
constexpr int release_asked = 1;
constexpr int end_asked = 2;

// When the releaser let the observed thread go, or 0 before it has.
std::atomic<std::int64_t> release_moment;
// Whether the reader has taken its first reading, which must come first.
std::atomic<bool> first_taken;

// The processors of the observed threads and the releaser: all but the
// reader's.
cpu_set_t others;
bool placed;
pthread_t releaser;

long futex(int* word, int op, int value)
{
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

void wake(int* word)
{
    if (futex(word, FUTEX_WAKE_PRIVATE, 1) < 0)
        fail("futex", errno);
}

// Sleeps while `word` holds `value`. A wait that fails (EAGAIN once the word
// has changed, EINTR) is simply tried again: the word decides.
void sleep_while(int* word, int value)
{
    while (std::atomic_ref<int>(*word).load(std::memory_order_acquire) == value)
        futex(word, FUTEX_WAIT_PRIVATE, value);
}

void* observed([[maybe_unused]] void* arg)
{
    observed_tid = kernel_tid();
    pthread_barrier_wait(&ready_barrier);
    int expected = waiting;
    if (std::atomic_ref<int>(release_word).compare_exchange_strong(expected, asleep, std::memory_order_acq_rel))
        sleep_while(&release_word, asleep);
    return nullptr;
}

// One thread for all runs, on the observed thread's processors: the reader
// keeps reading while it lets the observed thread go, the wake-up of a
// sleeping thread is made on that thread's own processor, and the releaser
// then sleeps rather than ends.
void* releasing([[maybe_unused]] void* arg)
{
    std::atomic_ref<int> ask(ask_word);
    for (;;) {
        sleep_while(&ask_word, idle);
        if (ask.exchange(idle, std::memory_order_acq_rel) == end_asked)
            return nullptr;
        // Waking up takes longer than the reading, so this rarely waits; on
        // the reader's own processor it gives the reader its turn.
        while (!first_taken.load(std::memory_order_acquire))
            if (!placed)
                sched_yield();
        release_moment.store(monotonic_ns(), std::memory_order_release);
        if (std::atomic_ref<int>(release_word).exchange(let_go, std::memory_order_acq_rel) == asleep)
            wake(&release_word);
    }
}

void ask_releaser(int what)
{
    std::atomic_ref<int>(ask_word).store(what, std::memory_order_release);
    wake(&ask_word);
}

// Thread attributes that start a thread on the other processors, when there
// are any. They hold a copy of the set: destroyed after each use.
void start_thread(pthread_t& thread, void* (*routine)(void*))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (placed) {
        const int rc = pthread_attr_setaffinity_np(&attr, sizeof others, &others);
        if (rc != 0)
            fail("pthread_attr_setaffinity_np", rc);
    }
    const int rc = pthread_create(&thread, &attr, routine, nullptr);
    if (rc != 0)
        fail("pthread_create", rc);
    pthread_attr_destroy(&attr);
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

void start_threads()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        fail("sched_getaffinity", errno);
    const int cpu = sched_getcpu();
    if (CPU_COUNT(&allowed) >= 2 && cpu >= 0 && cpu < CPU_SETSIZE) {
        const auto reader_cpu = static_cast<unsigned>(cpu);
        cpu_set_t reader;
        CPU_ZERO(&reader);
        CPU_SET(reader_cpu, &reader);
        if (sched_setaffinity(0, sizeof reader, &reader) != 0)
            fail("sched_setaffinity", errno);
        others = allowed;
        CPU_CLR(reader_cpu, &others);
        placed = true;
    }
    start_thread(releaser, releasing);
}

void end_threads()
{
    ask_releaser(end_asked);
    const int rc = pthread_join(releaser, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
}

pthread_t start_observed()
{
    const int rc = pthread_barrier_init(&ready_barrier, nullptr, 2);
    if (rc != 0)
        fail("pthread_barrier_init", rc);
    release_word = waiting;
    release_moment.store(0, std::memory_order_relaxed);
    first_taken.store(false, std::memory_order_relaxed);
    pthread_t thread;
    start_thread(thread, observed);
    pthread_barrier_wait(&ready_barrier);
    return thread;
}

void release_observed()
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

void finish_observed(pthread_t thread)
{
    int rc = pthread_join(thread, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
    rc = pthread_barrier_destroy(&ready_barrier);
    if (rc != 0)
        fail("pthread_barrier_destroy", rc);
}
