// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Reads exitwatch-trace's JSON Lines and checks what every trace must keep.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "harness.h"

// Every line of `out` parsed; a line that is not JSON fails the test.
std::vector<nlohmann::json> json_lines(const std::string& out);

// The run objects and the closing summary of `--json` output: each run's
// states in order of time, the first reading before the release, run numbers
// 1 to `runs`, and a summary that agrees with the runs.
void check_trace(const std::vector<nlohmann::json>& lines, unsigned runs);

// A run's course as the summary keys it: "S R X vanished".
std::string course_of(const nlohmann::json& run);

// `text` with every time (a decimal number, or the median of one reading's
// whole nanoseconds) replaced by "T".
std::string without_times(const std::string& text);

// What a program leaves behind is found by parentage, not by anything of
// its own (an exec'd child has another environment, a zombie none): this
// process becomes the reaper of its descendants' orphans (once, before the
// program starts), so that every child the program leaves, alive or a
// zombie, becomes a child of this process.
void adopt_orphans();

struct children {
    unsigned alive = 0;
    unsigned zombies = 0;
};
// The children of `parent`, alive and zombies, by the parent each one's
// /proc/PID/stat names.
children children_of(pid_t parent);
// Kills and reaps every child of this process: what was left behind.
children reap_children();
