// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// LD_PRELOAD library for the bench: holds exitwatch-trace's release of each
// run's thread for HOLD_RELEASE_US microseconds (default 200), so that the
// run's first readings are the trace's own loop reading a parked thread,
// like the bare loop it is measured against. Left to itself the releaser
// lets the thread go within a few readings, and a run's first span then
// mixes those with readings of a thread that is waking up and ending, which
// cost more and vary from machine to machine.
//
// The releaser takes the time of the release just before it makes it, and
// no other clock call of the trace comes from a thread other than the main
// one when no witness is asked; so the hold is a wait in every clock call
// made off the main thread, and the time it returns is the time after it,
// as the trace's own time of the release should be. The reading thread's
// clock calls only pay for a look at a flag of their own thread.

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

using clock_fn = int (*)(clockid_t, timespec*);

// Set once, as the library is loaded, on the main thread.
clock_fn real_clock;
long long hold_ns;
thread_local bool on_main_thread;

long long ns_of(const timespec& t)
{
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int held_clock(clockid_t id, timespec* t)
{
    const int rc = real_clock(id, t);
    if (on_main_thread || rc != 0)
        return rc;
    const long long until = ns_of(*t) + hold_ns;
    int r = 0;
    while (r == 0 && ns_of(*t) < until)
        r = real_clock(id, t);
    return r;
}

__attribute__((constructor)) void set_up()
{
    real_clock = reinterpret_cast<clock_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (real_clock == nullptr)
        abort();  // no clock to forward to: the bench must not go on silently
    const char* us = getenv("HOLD_RELEASE_US");
    hold_ns = (us != nullptr ? atoll(us) : 200) * 1000;
    on_main_thread = true;
}

}  // namespace

extern "C" {

// Only this name: the 32-bit build keeps a 32-bit time_t. Were it to call
// another, the hold would be missing, and the bench would find the release
// too soon after the first reading and say so.
int clock_gettime(clockid_t id, timespec* t)
{
    return held_clock(id, t);
}

}  // extern "C"
