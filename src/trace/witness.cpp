// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "witness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "fail.h"
#include "sys.h"

namespace {

// The kernel's PIDFD_THREAD (6.9), which older headers lack: a pidfd of one
// thread rather than of its process.
constexpr unsigned pidfd_thread = O_EXCL;

// Why a witness is not asked of an ending its row does not allow.
constexpr unavailable_reason only_of_children = {"only of an ending in a child", 0};
constexpr unavailable_reason only_of_thread = {"only of the thread ending", 0};

unsigned asked;
ending traced;
// Of the run: the witnesses armed that the reader asks and that have not
// given their last answer.
unsigned pending;
// The witnesses the reader asks, in the table's order, and the turn, which
// picks the one asked first: each in turn, so that none is always asked
// first, nor its answers always timed before the others'.
std::array<const witness_row*, witness_kinds> rotation;
unsigned rotating;
unsigned next_first;
// When the call being made was made.
std::int64_t call_made;

bool named(const witness_row& w)
{
    return (asked & witness_bit(w.id)) != 0;
}

// Why the ending does not allow the witness, or nothing.
unavailable_reason not_of_this_ending(const witness_row& w)
{
    const bool thread = traced == ending::thread;
    if (w.of == asked_of::thread_only && !thread)
        return only_of_thread;
    if (w.of == asked_of::children_only && thread)
        return only_of_children;
    return {};
}

// Named, and of an ending that allows it.
bool taken(const witness_row& w)
{
    return named(w) && !is_unavailable(not_of_this_ending(w));
}

}  // namespace

void start_witnesses(unsigned named_set, ending how)
{
    asked = named_set;
    traced = how;
    for (const witness_row& w : witness_table)
        if (taken(w) && w.steps->start != nullptr)
            w.steps->start();
}

void end_witnesses()
{
    for (const witness_row& w : witness_table)
        if (taken(w) && w.steps->end != nullptr)
            w.steps->end();
}

void arm_witnesses(const watched_task& watched, std::array<unavailable_reason, witness_kinds>& unavailable)
{
    pending = 0;
    rotating = 0;
    for (const witness_row& w : witness_table) {
        if (!named(w))
            continue;
        unavailable_reason why = not_of_this_ending(w);
        if (!is_unavailable(why) && w.steps->arm != nullptr)
            why = w.steps->arm(watched);
        if (is_unavailable(why)) {
            unavailable[static_cast<unsigned>(w.id)] = why;
        } else if (w.steps->ask != nullptr) {
            pending |= witness_bit(w.id);
            rotation[rotating++] = &w;
        }
    }
}

bool ask_witnesses(witness_answers& answers, bool stat_ended)
{
    if (rotating == 0)
        return false;
    const unsigned first = next_first++ % rotating;
    for (unsigned k = 0; k < rotating; ++k) {
        const witness_row& w = *rotation[(first + k) % rotating];
        if ((pending & witness_bit(w.id)) == 0)
            continue;
        call_made = monotonic_ns();
        if (w.steps->ask(answers, stat_ended))
            pending &= ~witness_bit(w.id);
    }
    return pending != 0;
}

void disarm_witnesses(witness_answers& answers)
{
    for (const witness_row& w : witness_table)
        if (taken(w) && w.steps->disarm != nullptr)
            w.steps->disarm(answers);
}

void answer(witness_answers& answers, witness_event e, int error)
{
    witness_answer& a = answer_of(answers, e);
    if (!a.seen)
        a = {true, call_made, monotonic_ns(), error};
}

int open_task_pidfd(const watched_task& task, unavailable_reason& why)
{
    const unsigned flags = task.tid == task.pid ? 0 : pidfd_thread;
    const int fd = sys_pidfd_open(task.tid, flags);
    if (fd >= 0)
        return fd;
    if (errno != EINVAL && errno != ENOSYS)
        fail("pidfd_open", errno);
    why = {"pidfd_open", errno};
    return -1;
}

void close_witness_fd(int& fd)
{
    if (fd < 0)
        return;
    if (close(fd) != 0)
        fail("close", errno);
    fd = -1;
}
