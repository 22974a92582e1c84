// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The kernel's own account of exitwatch-trace's runs: its sched_process_exit
// and sched_switch tracepoints (a tracefs instance's trace, on the mono
// clock, which is the trace's CLOCK_MONOTONIC), lined up with the runs the
// trace printed as JSON Lines, by each run's tid and release.
//
// The events are the instance's `trace`, followed by its
// per_cpu/cpu*/stats: an event lost anywhere (overrun, commit overrun,
// dropped) could be the one a run is judged by, so any lost, or counts that
// are missing, fail every run.
//
// For each run, the watched task's first sched_process_exit after the
// release (in do_exit, before exit_notify makes it a zombie or dead) and its
// last sched_switch after that (whose prev_state must be X or Z). tracefs
// prints times to the microsecond, so an event at "t" happened within
// [t, t + 1 us). Then, for every reading of every span:
//  - an X or Z reading returned after the exit event: it read what
//    exit_notify wrote, and exit_notify comes after that event (the span's
//    first reading is its earliest);
//  - a reading of a live letter started before the last switch: the span's
//    last reading, which started after `last_started_us`, is its latest;
//  - the read that failed (the run's end), and every witness's answer, came
//    after the exit event: they see the task reaped, or a zombie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One verdict for each run of `runs`, in their order: "agreed", or what
// disagreed ("run 3: Z read 1.5 us before the task's sched_process_exit").
std::vector<std::string> account_verdicts(std::string_view events, std::string_view runs);

// For each run of `runs`, when its task's sched_process_exit and its last
// sched_switch came, in us from the release ("42.827 474.827"), or "-" where
// the events lack either or lost any.
std::vector<std::string> account_ends(std::string_view events, std::string_view runs);

// What a disagreement is to be understood by, a line each: how many events
// of each kind the events hold for the watched tasks and in all, what was
// lost, and the last events of the first run's task that disagreed, timed
// from its release.
std::vector<std::string> account_detail(std::string_view events, std::string_view runs);

// Reads the whole file at `path` into `text`. On failure, `why` names the
// call and the error ("open /x/trace: No such file or directory").
bool read_whole(const char* path, std::string& text, std::string& why);
