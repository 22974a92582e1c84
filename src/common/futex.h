// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Futex words: a thread that waits sleeps, and one that lets it go never
// waits. The wait and the wake, once for both programs.
#pragma once

#include <linux/futex.h>

#include <atomic>
#include <climits>
#include <cerrno>

#include "fail.h"
#include "sys.h"

// Sleeps while `word` holds `value`. A wait that fails (EAGAIN once the word
// has changed, EINTR) is simply tried again: the word decides.
inline void sleep_while(int* word, int op, int value)
{
    while (std::atomic_ref<int>(*word).load(std::memory_order_acquire) == value)
        sys_futex_wait(word, op, value);
}

// Wakes `count` sleepers of `word`; a failure ends the process with the
// failure report "futex".
inline void wake(int* word, int op, int count)
{
    if (sys_futex_wake(word, op, count) < 0)
        fail("futex", errno);
}

// Stores `value` in `word`, a word of this process alone, and wakes its
// sleepers.
inline void store_and_wake(int* word, int value)
{
    std::atomic_ref<int>(*word).store(value, std::memory_order_release);
    wake(word, FUTEX_WAKE_PRIVATE, INT_MAX);
}
