// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// What the text and the JSON printers share: numbers, escaped bytes, and the
// orders in which answers and courses are printed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "options.h"
#include "record.h"
#include "summary.h"

// Quantiles, in thousandths.
inline constexpr unsigned median = 500;
inline constexpr unsigned p99 = 990;

const char* end_name(run_end end);

// Microseconds, exact to the nanosecond: "-64.220".
void print_us(FILE* out, std::int64_t ns);
// Microseconds to a tenth, half away from zero: "-64.2"; "0.0" for what
// rounds to nothing.
void print_us_tenths(FILE* out, std::int64_t ns);

// The kernel's bytes as they are where they are printable ASCII, else
// escaped: JSON's way in JSON, \xNN in text.
void print_text(FILE* out, format f, std::string_view text);
// A JSON string of `text`, quotes included.
void print_string(FILE* out, std::string_view text);
void print_letter(FILE* out, format f, int letter);
void print_course(FILE* out, format f, const course& c);
// Why a witness is unavailable: "pidfd_open: Invalid argument", or a
// reason of the trace's own.
void print_unavailable(FILE* out, format f, const unavailable_reason& why);
// The error of an answer that is a call's failure: "ENOENT", or its number
// where it is none of those a witness's call can give.
void print_errno_name(FILE* out, int error);

// A run's witness answers that came, by their times; their count.
unsigned order_answers(const run_record& run, std::array<unsigned, event_kinds>& order);
// The courses seen, most frequent first; their count.
unsigned order_courses(const summary& all, std::array<unsigned, max_courses>& order);

bool witness_unavailable(const summary& all, witness w);
bool event_asked(const trace_options& chosen, const event_row& e);

// {"measured_us": 2570.3} or {"estimated_ns": 97, "low_ns": 56,
// "high_ns": 164}, or null where no run showed the state.
void print_length_json(FILE* out, const state_length& l, bool seen);
// "2570.3 us" measured, "~97 ns (56-164)" estimated, or `unseen` where no
// run showed the state.
void print_length_text(FILE* out, const state_length& l, bool seen, const char* unseen);

// The median and the 99th percentile of the runs' end times, each after its
// label.
void print_end_times(FILE* out, const summary& all, const char* median_label, const char* p99_label);
