// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Where the trace's threads run: the reader on the first processor it may
// use, everything else (the helper threads, the watched threads and the
// children) on the others, so that the reader and the ending task never
// wait for each other's processor. On a single processor all share it.
#pragma once

#include <pthread.h>
#include <sys/types.h>

// Keeps the calling thread, the reader, to its processor, before any other
// thread is started; a second call does nothing.
void place_threads();
// Whether there was a processor for the others: false on one processor,
// where a thread that waits for another must give up its turn.
bool threads_placed();
// Starts `routine` with `arg` on the others' processors and returns, with the
// thread's kernel id, once the thread runs its routine.
pid_t start_placed_thread(pthread_t& thread, void* (*routine)(void*), void* arg);
// In a child: moves it to the other processors; 0, or the error.
int place_child();
