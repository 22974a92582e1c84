// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The child's threads and pauses, which the endings' routines are made of;
// they reach the trace only through the handshake of child.cpp.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "child.h"
#include "sys.h"

void pause_for(long ns)
{
    timespec left{0, ns};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void start_second(void* (*routine)(void*))
{
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, routine, nullptr);
    if (rc != 0)
        child_failed(create_call, rc);
}

void* waiting_second([[maybe_unused]] void* arg)
{
    publish_and_meet(sys_gettid());
    for (;;)
        pause();
}

void* idle_second([[maybe_unused]] void* arg)
{
    for (;;)
        pause();
}

// A child of one thread that exits once let go.
void exit_child()
{
    publish_and_meet(sys_gettid());
    wait_for_release();
    _exit(0);
}
