// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// kill: a child of two threads, whose memory holds 64 MiB it has written,
// is sent SIGKILL by the trace at the release (releasing::by_sigkill). Its
// main thread is watched: it is a zombie as soon as it has exited, while
// the address space may still be being freed, as a container's is after
// docker kill.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child.h"
#include "sys.h"

namespace {

constexpr std::size_t held_bytes = std::size_t{64} << 20U;

}  // namespace

void killed_child()
{
    void* held = mmap(nullptr, held_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (held == MAP_FAILED)
        child_failed(mmap_call, errno);
    // Written, so that every page is the child's own to free.
    std::memset(held, 1, held_bytes);
    start_second(idle_second);
    publish_and_meet(0);
    wait_for_release();  // the release is SIGKILL: this never returns
    _exit(1);
}
