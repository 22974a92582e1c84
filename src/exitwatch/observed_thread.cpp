// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cstdio>

#include "handshake.h"
#include "report.h"

volatile std::int32_t observed_tid;
pthread_barrier_t ready_barrier;
pthread_barrier_t release_barrier;

namespace {

constexpr unsigned barrier_count = 2;

void await_release()
{
    pthread_barrier_wait(&ready_barrier);
    // Parked here until the observer holds the status file open.
    pthread_barrier_wait(&release_barrier);
}

}  // namespace

void init_handshake()
{
    int rc = pthread_barrier_init(&ready_barrier, nullptr, barrier_count);
    if (rc != 0)
        fail("pthread_barrier_init", rc);
    rc = pthread_barrier_init(&release_barrier, nullptr, barrier_count);
    if (rc != 0)
        fail("pthread_barrier_init", rc);
}

void* observed_thread([[maybe_unused]] void* arg)
{
    observed_tid = kernel_tid();
    // Read back from observed_tid, so the report shows what the observer sees.
    printf(creation_report, getpid(), kernel_tid(), static_cast<int>(observed_tid));
    await_release();
    return nullptr;
}
