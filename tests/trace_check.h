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

// The processes whose environment holds `mark`: the children that a trace
// started with it in its environment left behind.
unsigned processes_marked(const std::string& mark);
