// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// join: pthread_tryjoin_np on the watched thread, which is then joined and
// needs no other join; "joined" when it succeeds. The C library lets a join
// return once the kernel has cleared the thread's id word, in exit_mm, well
// before the thread is a zombie or gone from /proc. Only of the thread
// ending (its row says): no other watched task is a thread of ours.
#include "watched.h"
#include "witness.h"

namespace {

bool ask(witness_answers& answers, [[maybe_unused]] bool stat_ended)
{
    if (!try_join_watched())
        return false;
    answer(answers, witness_event::join_joined);
    return true;
}

}  // namespace

const witness_steps join_steps = {.start = nullptr, .end = nullptr, .arm = nullptr, .ask = ask, .disarm = nullptr};
