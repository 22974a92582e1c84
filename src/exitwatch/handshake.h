// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The handshake record: how the observer and the observed thread agree on
// three moments (the thread's id is known, its status file is open, it may
// end). Process-wide and zero at start.
#pragma once

#include <pthread.h>

#include <cstdint>

// Written once by the observed thread before it arrives at ready_barrier;
// read by the observer only after it has left that barrier. volatile so that
// every use reads memory: the barrier is the only ordering there is.
extern volatile std::int32_t observed_tid;
extern pthread_barrier_t ready_barrier;
extern pthread_barrier_t release_barrier;

// Initialises ready_barrier, then release_barrier, each for two threads. A
// failure ends the process with the failure report "pthread_barrier_init";
// the second is not tried when the first failed.
void init_handshake();

// Start routine of the thread whose end is watched: publishes its id, prints
// the creation report, waits at ready_barrier, then at release_barrier, and
// returns. Takes and returns null.
void* observed_thread(void* arg);
