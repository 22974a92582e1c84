// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// pidfd-wait: a thread of ours blocked in poll on a second pidfd of the
// watched task, as real programs wait; "woke" when poll returns. It is
// there because the waiter itself changes what /proc shows.
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "clock.h"
#include "fail.h"
#include "futex.h"
#include "parked.h"
#include "place.h"
#include "status_file.h"
#include "witness.h"

namespace {

parked_thread waiter;
// Its pidfd for the run, whether it is about to poll, and its answer.
int wait_pidfd = -1;
std::atomic<bool> polling;
alignas(4) int woke_word;
std::atomic<std::int64_t> poll_called;
std::atomic<std::int64_t> woke_at;
// Its own status file, to see it asleep in poll before the release.
int waiter_status = -1;

void wait_for_end()
{
    poll_called.store(monotonic_ns(), std::memory_order_relaxed);
    polling.store(true, std::memory_order_release);
    pollfd ended{wait_pidfd, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0)
        if (errno != EINTR)
            fail("poll", errno);
    woke_at.store(monotonic_ns(), std::memory_order_relaxed);
    polling.store(false, std::memory_order_relaxed);
    store_and_wake(&woke_word, 1);
}

// Until the waiter sleeps in its poll: it is about to, and its state letter
// says it sleeps, which nothing else it does between makes it.
void await_waiter_asleep()
{
    char buffer[read_size];
    for (;;) {
        if (polling.load(std::memory_order_acquire)) {
            const reading r = read_status(waiter_status, buffer);
            if (r.state < 0)
                fail("pread", r.error);
            if (r.state == 'S')
                return;
        }
        if (!threads_placed())
            sched_yield();  // it shares our processor
    }
}

void start()
{
    start_parked(waiter, wait_for_end);
    char* path = nullptr;
    status_path(&path, getpid(), waiter.tid);
    waiter_status = open_status(path);
    free(path);  // NOLINT(cppcoreguidelines-no-malloc): asprintf's
}

void end()
{
    end_parked(waiter);
    close_witness_fd(waiter_status);
}

unavailable_reason arm(const watched_task& task)
{
    unavailable_reason why{};
    wait_pidfd = open_task_pidfd(task, why);
    if (wait_pidfd < 0)
        return why;
    woke_word = 0;
    ask_parked(waiter);
    await_waiter_asleep();
    return {};
}

void disarm(witness_answers& answers)
{
    if (wait_pidfd < 0)
        return;
    // The task is gone by now, so the wait has ended or is ending.
    sleep_while(&woke_word, FUTEX_WAIT_PRIVATE, 0);
    answer_of(answers, witness_event::pidfd_wait_woke) = {true, poll_called.load(std::memory_order_relaxed),
                                                          woke_at.load(std::memory_order_relaxed), 0};
    close_witness_fd(wait_pidfd);
}

}  // namespace

const witness_steps pidfd_wait_steps = {.start = start, .end = end, .arm = arm, .ask = nullptr, .disarm = disarm};
