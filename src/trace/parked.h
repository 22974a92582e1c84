// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// A helper thread of the trace's (the releaser, the pidfd waiter): one for
// all runs, on the others' processors, asleep on a futex word until it is
// asked to do its work once, or to end. No thread starts or ends while a
// watched task ends.
#pragma once

#include <pthread.h>
#include <sys/types.h>

struct parked_thread {
    pthread_t thread;
    pid_t tid;
    alignas(4) int ask;
    void (*work)();
};

// Starts it; once the call returns it runs, and `tid` is its kernel id.
void start_parked(parked_thread& helper, void (*work)());
// Has it do its work once more, without waiting for it.
void ask_parked(parked_thread& helper);
// Has it end, and joins it.
void end_parked(parked_thread& helper);
