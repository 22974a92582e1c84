#include <unistd.h>

#include <cstdio>

#include "handshake.h"
#include "report.h"

volatile std::int32_t observed_tid;
pthread_barrier_t ready_barrier;
pthread_barrier_t release_barrier;

void* observed_thread([[maybe_unused]] void* arg)
{
    observed_tid = kernel_tid();
    // Read back from observed_tid, so the report shows what the observer sees.
    printf(creation_report, getpid(), kernel_tid(), static_cast<int>(observed_tid));
    pthread_barrier_wait(&ready_barrier);
    // Parked here until the observer holds the status file open.
    pthread_barrier_wait(&release_barrier);
    return nullptr;
}
