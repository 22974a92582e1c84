// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch: watch one of our own threads end through its /proc stat file.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "handshake.h"
#include "report.h"
#include "sampling.h"
#include "status_file.h"

namespace {
constexpr unsigned watchdog_seconds = 5;
}  // namespace

int main()
{
    // Line-buffered even into a pipe or file, so that the lines printed so
    // far survive when the watchdog's SIGALRM ends the process. It can fail
    // only for an invalid mode.
    (void)setvbuf(stdout, nullptr, _IOLBF, 0);
    // No handler: the default action of SIGALRM is the watchdog.
    alarm(watchdog_seconds);

    init_handshake();

    // Defaults, hence joinable; never destroyed.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, observed_thread, nullptr);
    if (rc != 0)
        fail("pthread_create", rc);

    pthread_barrier_wait(&ready_barrier);
    const int tid = observed_tid;

    // Held until the process ends: static, so that it stays reachable to the
    // end rather than looking leaked.
    static char* path;
    status_path(&path, tid);
    const int fd = open_status(path);
    printf(opened_report, getpid(), kernel_tid(), path, fd);

    // From here the thread ends; the path is never opened again.
    pthread_barrier_wait(&release_barrier);

    char buffer[read_size];
    sample_status(fd, buffer);

    close(fd);
    rc = pthread_join(thread, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
    return 0;
}
