// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// leader: a child's main thread exits while a second thread lives 2 ms
// more, then ends the process as its last thread (_exit, so that nothing of
// the trace's stdio is written twice). The watched task is the main thread.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "child.h"
#include "sys.h"

namespace {

constexpr long leader_outlived_ns = 2'000'000;

std::atomic<bool> second_running;

void* outliving_thread([[maybe_unused]] void* arg)
{
    second_running.store(true, std::memory_order_release);
    wait_for_release();
    pause_for(leader_outlived_ns);
    _exit(0);
}

}  // namespace

void leader_child()
{
    start_second(outliving_thread);
    // The second thread's start is over before the leader can end: no thread
    // starts while the watched one ends (and a sanitizer's allocator, whose
    // locks the two would share, can deadlock then).
    while (!second_running.load(std::memory_order_acquire))
        sched_yield();
    publish_and_meet(sys_gettid());
    wait_for_release();
    pthread_exit(nullptr);
}
