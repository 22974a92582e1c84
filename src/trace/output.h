// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// What exitwatch-trace prints: a line for each run as it ends, then the
// summary, as text (output_text.cpp) or as JSON Lines (output_json.cpp).
#pragma once

#include <sys/utsname.h>

#include <cstdio>

#include "options.h"
#include "record.h"
#include "summary.h"

void print_run(FILE* out, const trace_options& chosen, unsigned number, const run_record& run, const summary& all);
void print_summary(FILE* out, const trace_options& chosen, const summary& all, const utsname& host);
// The text of an error run's failure report, as exitwatch would print it.
void print_error(FILE* out, format f, int error);

// What was printed is the result: losing it is a failure, not `status`.
int flushed(int status);

// Each format's printers.
void print_run_text(FILE* out, const trace_options& chosen, unsigned number, const run_record& run, const summary& all);
void print_summary_text(FILE* out, const trace_options& chosen, const summary& all, const utsname& host);
void print_run_json(FILE* out, const trace_options& chosen, unsigned number, const run_record& run, const summary& all);
void print_summary_json(FILE* out, const trace_options& chosen, const summary& all, const utsname& host);
