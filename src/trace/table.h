// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// --table: the answer for the machine the trace runs on. Every ending is
// traced plain, asking every witness but a waiter, and asking the waiters
// (threads of ours waiting on the task itself); then two tables: what the stat file showed, an
// ending a row, and what the witnesses answered, an event a row and an
// ending a column (as Markdown, table_markdown.cpp, or as JSON,
// table_json.cpp).
#pragma once

#include <sys/utsname.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "estimate.h"
#include "model.h"
#include "options.h"
#include "record.h"
#include "summary.h"

// The traces of each ending: plain, asking every witness but the waiters,
// asking the waiters. (The JSON keys are older than the connector, a
// thread of ours that is no waiter: "reader" is every witness but a waiter.)
enum class witness_set : unsigned char { none, reader, own_thread };
struct witness_set_row {
    witness_set id;
    const char* key;    // in JSON
    const char* label;  // in the progress line
};
inline constexpr witness_set_row witness_set_table[] = {
    {witness_set::none, "plain", "plain"},
    {witness_set::reader, "reader", "asking every witness but a waiter"},
    {witness_set::own_thread, "thread", "asking a waiter"},
};
inline constexpr unsigned witness_sets = std::size(witness_set_table);
static_assert(in_enum_order(witness_set_table));
unsigned witnesses_of(witness_set set);

// What the table keeps of one trace.
struct kept_trace {
    std::uint64_t runs;
    std::uint64_t z_runs;
    std::uint64_t x_runs;
    share_interval z_seen;
    share_interval x_seen;
    state_length z_lasts;
    state_length x_lasts;
    std::int64_t end_ns;          // the median end
    std::int64_t end_reading_ns;  // the median time of one reading at the end
    std::array<std::uint64_t, event_kinds> event_runs;
    std::array<share_interval, event_kinds> event_seen;
    std::array<std::int64_t, event_kinds> event_from_end_ns;  // medians
    std::array<unavailable_reason, witness_kinds> unavailable;
    unsigned asked;
    // Of an ending the machine does not allow: why; it ran no run.
    unavailable_reason ending_unavailable;
};

inline constexpr std::size_t date_size = 32;

// Everything the tables print.
struct table_data {
    std::array<std::array<kept_trace, witness_sets>, ending_kinds> traces;
    unsigned runs;
    int processors;
    char date[date_size];  // "2026-12-10 10:40 UTC"
    std::int64_t seconds;
};

// What one trace's summary says, as the table keeps it.
kept_trace keep(const summary& all, unsigned asked);

// Runs the traces and prints the tables; the exit status: 0 when every run
// of every trace ended with its task vanished, else 1.
int trace_table(const trace_options& chosen, const utsname& host, run_record& run, summary& all);

// The build the program is: its version and processor.
const char* build_name();

void print_table_markdown(FILE* out, const table_data& t, const utsname& host);
void print_table_json(FILE* out, const table_data& t, const utsname& host);
