// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// One run of the trace.
#pragma once

#include "options.h"
#include "record.h"
#include "summary.h"

// One whole run: the handshake, the readings until one fails or the timeout,
// then its task joined or reaped and its descriptor closed. The witnesses
// named in `chosen` are asked; those unavailable go into `all`, and so does
// the time between successive readings. A failing step ends the process
// with its failure report.
void trace_run(const trace_options& chosen, run_record& run, summary& all);

// A whole trace: chosen.runs runs, each tallied into `all` and, when
// `print`, printed to standard output as it ends (and an error run's
// failure report to standard error). True when every run ended with its
// task vanished.
bool trace_runs(const trace_options& chosen, run_record& run, summary& all, bool print);
