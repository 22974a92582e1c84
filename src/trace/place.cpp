// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The trace keeps its threads to the same processors every time:
// how long a task takes to end, and so how often a reading lands on X or Z,
// differs from one processor to another (on a virtual machine, which one
// was the slower changed from one hour to the next), and a trace that kept
// to whichever processor it started on drew its figures from either at
// random.
#include <pthread.h>
#include <sched.h>

#include <semaphore.h>

#include <cerrno>

#include "fail.h"
#include "place.h"
#include "sys.h"

namespace {

cpu_set_t others;
bool placed;

// The routine a thread being started is to run, until it runs it, its
// kernel id, and the word that it runs it (a semaphore, which every race
// checker understands).
void* (*starting_routine)(void*);
pid_t started_tid;
sem_t started;

void* start_routine(void* arg)
{
    void* (*const routine)(void*) = starting_routine;
    started_tid = sys_gettid();
    sem_post(&started);  // cannot overflow: one post for each wait
    return routine(arg);
}

}  // namespace

void place_threads()
{
    // Once: the reader then keeps to its processor, and may be asked again
    // by the next trace of --table.
    static bool done;
    if (done)
        return;
    done = true;
    if (sem_init(&started, 0, 0) != 0)
        fail("sem_init", errno);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        fail("sched_getaffinity", errno);
    if (CPU_COUNT(&allowed) < 2)
        return;
    unsigned reader_cpu = 0;
    while (!CPU_ISSET(reader_cpu, &allowed))
        ++reader_cpu;  // the count says there is one
    cpu_set_t reader;
    CPU_ZERO(&reader);
    CPU_SET(reader_cpu, &reader);
    if (sched_setaffinity(0, sizeof reader, &reader) != 0)
        fail("sched_setaffinity", errno);
    others = allowed;
    CPU_CLR(reader_cpu, &others);
    placed = true;
}

bool threads_placed()
{
    return placed;
}

pid_t start_placed_thread(pthread_t& thread, void* (*routine)(void*), void* arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (placed) {
        const int rc = pthread_attr_setaffinity_np(&attr, sizeof others, &others);
        if (rc != 0)
            fail("pthread_attr_setaffinity_np", rc);
    }
    starting_routine = routine;
    const int rc = pthread_create(&thread, &attr, start_routine, arg);
    if (rc != 0)
        fail("pthread_create", rc);
    // It holds a copy of the processor set.
    pthread_attr_destroy(&attr);
    // A thread's start is over before the caller goes on: a child forked
    // while another thread is still being set up (by the C library, or a
    // sanitizer's allocator) would inherit that thread's locks held.
    while (sem_wait(&started) != 0)
        if (errno != EINTR)
            fail("sem_wait", errno);
    return started_tid;
}

int place_child()
{
    return placed && sched_setaffinity(0, sizeof others, &others) != 0 ? errno : 0;
}
