// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "parked.h"

#include <linux/futex.h>

#include <atomic>

#include "fail.h"
#include "futex.h"
#include "place.h"

namespace {

// Values of the helper's futex word: idle sleeps, work_asked runs the work once, end_asked makes
// the thread return.
constexpr int idle = 0;
constexpr int work_asked = 1;
constexpr int end_asked = 2;

void* parked(void* arg)
{
    parked_thread& helper = *static_cast<parked_thread*>(arg);
    std::atomic_ref<int> ask(helper.ask);
    for (;;) {
        sleep_while(&helper.ask, FUTEX_WAIT_PRIVATE, idle);
        // The word is swapped back to idle before the work runs, so an ask made during the work is
        // kept and runs it once more, while several asks before the thread wakes run it only once.
        if (ask.exchange(idle, std::memory_order_acq_rel) == end_asked)
            return nullptr;
        helper.work();
    }
}

}  // namespace

void start_parked(parked_thread& helper, void (*work)())
{
    // Both fields are set before the thread starts, so it sees them.
    helper.work = work;
    helper.ask = idle;
    helper.tid = start_placed_thread(helper.thread, parked, &helper);
}

void ask_parked(parked_thread& helper)
{
    store_and_wake(&helper.ask, work_asked);
}

void end_parked(parked_thread& helper)
{
    store_and_wake(&helper.ask, end_asked);
    // Joined only after the end is asked, so the thread can leave its loop.
    const int rc = pthread_join(helper.thread, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
}
