// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The kernel's own account of exitwatch-trace's runs: its sched_process_exit
// and sched_switch tracepoints (a tracefs instance's trace, on the mono
// clock, which is the trace's CLOCK_MONOTONIC), lined up with the runs the
// trace printed as JSON Lines, by each run's tid and release.
//
// For each run, the watched task's first sched_process_exit after the
// release (in do_exit, before exit_notify makes it a zombie or dead) and its
// last sched_switch after that (whose prev_state must be X or Z). Then:
//  - every X or Z reading ended after the exit event: it read what
//    exit_notify wrote, and exit_notify comes after that event;
//  - every reading of a live letter started before the last switch. A
//    reading starts after the one before it ended, so a disagreement is
//    proven where the reading before it ended past the switch, by more than
//    the 1 us to which tracefs prints its times.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One verdict for each run of `runs`, in their order: "agreed", or what
// disagreed ("run 3: Z read 1.5 us before the task's sched_process_exit").
std::vector<std::string> account_verdicts(std::string_view events, std::string_view runs);

// Reads the whole file at `path` into `text`. On failure, `why` names the
// call and the error ("open /x/trace: No such file or directory").
bool read_whole(const char* path, std::string& text, std::string& why);
