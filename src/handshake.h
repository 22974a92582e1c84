// The handshake record: how the observer and the observed thread agree on
// three moments (the thread's id is known, its status file is open, it may
// end). Process-wide, zero at start, never reset or destroyed.
#pragma once

#include <pthread.h>

#include <cstdint>

// Written once by the observed thread before it arrives at ready_barrier;
// read by the observer only after it has left that barrier. volatile so that
// every use reads memory: the barrier is the only ordering there is.
extern volatile std::int32_t observed_tid;
extern pthread_barrier_t ready_barrier;
extern pthread_barrier_t release_barrier;

// Start routine of the thread whose end is watched. Takes and returns null.
void* observed_thread(void* arg);
