// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// pidfd: poll, with no timeout, on a pidfd of the watched task. "in" when
// it is readable (the task has exited), "hup" when it is hung up (reaped).
#include <poll.h>

#include <cerrno>

#include "fail.h"
#include "witness.h"

namespace {

int pidfd = -1;

unavailable_reason arm(const watched_task& task)
{
    unavailable_reason why{};
    pidfd = open_task_pidfd(task, why);
    return why;
}

bool ask(witness_answers& answers, bool stat_ended)
{
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = poll(&ended, 1, 0);
    if (ready < 0 && errno != EINTR)
        fail("poll", errno);
    if (ready > 0 && (ended.revents & POLLIN) != 0)
        answer(answers, witness_event::pidfd_in);
    if (ready > 0 && (ended.revents & POLLHUP) != 0)
        answer(answers, witness_event::pidfd_hup);
    // Once the stat file has failed the task is reaped, and a kernel that
    // hangs a reaped task's pidfd up (6.9 on) has done so: an answer without
    // the hang-up then is the last one there will be.
    return answer_of(answers, witness_event::pidfd_hup).seen ||
           (stat_ended && answer_of(answers, witness_event::pidfd_in).seen);
}

void disarm([[maybe_unused]] witness_answers& answers)
{
    close_witness_fd(pidfd);
}

}  // namespace

const witness_steps pidfd_steps = {.start = nullptr, .end = nullptr, .arm = arm, .ask = ask, .disarm = disarm};
