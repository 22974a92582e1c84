// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The witnesses of the runs: the other ways a watcher asks whether a task
// has ended, each a row of the model's witness table and a source of its
// own (witness_*.cpp). Those asked by the reader are asked once after every
// reading, each turn starting with the next of them in turn; a witness of a
// thread of its own stamps its answer when it wakes.
#pragma once

#include <array>

#include "model.h"

// Once before the runs, with the witnesses named as a set and the ending,
// and once after them.
void start_witnesses(unsigned named, ending how);
void end_witnesses();
// For each run, while its task lives and before the release: arms each
// witness named. One that cannot be asked is left out, and why in
// `unavailable`.
void arm_witnesses(const watched_task& watched, std::array<unavailable_reason, witness_kinds>& unavailable);
// Asks each witness that has not ended once, keeping its first answers in
// `answers`; `stat_ended` once the stat file's read has failed. False when
// every witness has ended.
bool ask_witnesses(witness_answers& answers, bool stat_ended);
// Once the task is joined or reaped: each witness's last answers, and what
// arming opened closed.
void disarm_witnesses(witness_answers& answers);

// For the witnesses' sources.

// Keeps the first answer of kind `e`, timed now, and asked when the reader
// called the witness's ask; `error` of an answer that is a call's failure.
void answer(witness_answers& answers, witness_event e, int error = 0);
// A pidfd of the watched task: of the thread when it is not its process's
// leader. -1 with `why` set where the kernel cannot give one (no thread
// pidfds before 6.9, no pidfds before 5.3).
int open_task_pidfd(const watched_task& task, unavailable_reason& why);

// Closes a descriptor that a witness opened, if it is open, and marks it
// closed.
void close_witness_fd(int& fd);
