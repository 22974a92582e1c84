// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The watched task of each run: made, let go, and joined or reaped. Its end
// is disturbed as little as can be: no other thread of ours starts or ends
// while it ends, and the reader and the ending task never wait for each
// other's processor.
#pragma once

#include <cstdint>

#include "model.h"

// Keeps the calling thread, the reader, to its processor, and starts the
// thread that lets each watched task go (and reaps the children) on the
// others, where the watched tasks will run too. Once, before the first run;
// end_threads ends it. Where the machine does not allow the ending, why:
// then nothing is started, and end_threads is not called.
unavailable_reason start_threads(ending e);
void end_threads();

// The watched task of one run, started and met: it waits to be let go.
watched_task start_watched();
// Has it let go once the first reading is taken (first_reading_taken),
// without waiting for anything: the releaser wakes while the reader takes
// that reading, so the reader makes no system call but its reads from then
// on.
void release_watched();
void first_reading_taken();
// When it was let go, on CLOCK_MONOTONIC; 0 while it has not been.
std::int64_t released_at();
// Of the thread ending: joins the watched thread if it has ended, without
// waiting; true once it is joined.
bool try_join_watched();
// Waits until it is joined or reaped, after killing a child that has not
// `ended` by itself; then nothing of the run is left.
void finish_watched(bool ended);
