// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// --table as Markdown: a heading line, then the two tables, readable in a
// terminal and pasteable in a README.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>

#include "output_parts.h"
#include "table.h"

// Printing goes to a stdio stream whose error indicator is sticky: main
// checks it once, after the last line.
// NOLINTBEGIN(cert-err33-c)

namespace {

// Thousandths as a percent to a tenth: "4.3%".
constexpr unsigned per_tenth = 10;

void print_percent(FILE* out, unsigned thousandths)
{
    fprintf(out, "%u.%u%%", thousandths / per_tenth, thousandths % per_tenth);
}

// "4.3% (2.5-7.3%)"
void print_share(FILE* out, const share_interval& s)
{
    print_percent(out, s.share);
    fprintf(out, " (%u.%u-%u.%u%%)", s.low / per_tenth, s.low % per_tenth, s.high / per_tenth, s.high % per_tenth);
}

// The trace of `ending` that asked witness `w`.
const kept_trace& trace_asking(const table_data& t, unsigned ending, witness w)
{
    const unsigned set = (witnesses_of(witness_set::reader) & witness_bit(w)) != 0
                             ? static_cast<unsigned>(witness_set::reader)
                             : static_cast<unsigned>(witness_set::own_thread);
    return t.traces[ending][set];
}

bool unavailable_in(const kept_trace& k, unsigned asked)
{
    return asked != 0 && std::none_of(std::begin(witness_table), std::end(witness_table), [&](const witness_row& w) {
               return (asked & witness_bit(w.id)) != 0 && !is_unavailable(k.unavailable[static_cast<unsigned>(w.id)]);
           });
}

// An ending's row of the first table.
void print_state_row(FILE* out, const ending_row& e, const table_data& t)
{
    const auto& traces = t.traces[static_cast<unsigned>(e.id)];
    const kept_trace& plain = traces[static_cast<unsigned>(witness_set::none)];
    const kept_trace& waited = traces[static_cast<unsigned>(witness_set::own_thread)];
    fprintf(out, "| %s | ", e.name);
    if (is_unavailable(plain.ending_unavailable)) {
        // Why is said after the tables.
        fputs("unavailable | | | | | | |\n", out);
        return;
    }
    print_share(out, plain.z_seen);
    fputs(" | ", out);
    print_length_text(out, plain.z_lasts, plain.z_runs != 0, "-");
    fputs(" | ", out);
    print_share(out, plain.x_seen);
    fputs(" | ", out);
    print_length_text(out, plain.x_lasts, plain.x_runs != 0, "-");
    fputs(" | ", out);
    print_us_tenths(out, plain.end_ns);
    fprintf(out, " us | %" PRId64 " ns | ", plain.end_reading_ns);
    if (unavailable_in(waited, waited.asked))
        fputs("unavailable", out);
    else
        print_share(out, waited.z_seen);
    fputs(" |\n", out);
}

// A witness event's row of the second table.
void print_answer_row(FILE* out, unsigned ev, const table_data& t)
{
    const event_row& kind = event_table[ev];
    fprintf(out, "| %s %s |", witness_name(kind.who), kind.name);
    for (unsigned e = 0; e < ending_kinds; ++e) {
        const kept_trace& k = trace_asking(t, e, kind.who);
        putc(' ', out);
        if (is_unavailable(k.ending_unavailable) || is_unavailable(k.unavailable[static_cast<unsigned>(kind.who)])) {
            fputs("unavailable", out);
        } else if (k.event_runs[ev] == 0) {
            fputs("never", out);
        } else {
            print_percent(out, k.event_seen[ev].share);
            fputs(", ", out);
            print_us_tenths(out, k.event_from_end_ns[ev]);
            fputs(" us", out);
        }
        fputs(" |", out);
    }
    putc('\n', out);
}

bool same_reason(const unavailable_reason& a, const unavailable_reason& b)
{
    return a.error == b.error && std::strcmp(a.why, b.why) == 0;
}

// Why witness `w` could not be asked of ending `e` (in any of its traces), or
// nothing.
const unavailable_reason* reason_for(const table_data& t, unsigned e, witness w)
{
    for (const kept_trace& k : t.traces[e]) {
        const unavailable_reason& why = k.unavailable[static_cast<unsigned>(w)];
        if (is_unavailable(why))
            return &why;
    }
    return nullptr;
}

// Each ending that could not be traced, then each witness that could not be
// asked, with the endings it could not be asked of for one reason on one
// line: ten endings would otherwise repeat "only of the thread ending".
void print_unavailable_list(FILE* out, const table_data& t)
{
    const char* heading = "\nWhat could not be asked, and why:\n";
    for (const ending_row& e : ending_table) {
        const kept_trace& plain = t.traces[static_cast<unsigned>(e.id)][static_cast<unsigned>(witness_set::none)];
        if (!is_unavailable(plain.ending_unavailable))
            continue;
        fprintf(out, "%s- %s: ", heading, e.name);
        heading = "";
        print_unavailable(out, format::text, plain.ending_unavailable);
        putc('\n', out);
    }
    for (const witness_row& w : witness_table) {
        for (unsigned e = 0; e < ending_kinds; ++e) {
            const unavailable_reason* why = reason_for(t, e, w.id);
            bool told = why == nullptr;
            for (unsigned before = 0; before < e && !told; ++before) {
                const unavailable_reason* earlier = reason_for(t, before, w.id);
                told = earlier != nullptr && same_reason(*earlier, *why);
            }
            if (told)
                continue;
            fprintf(out, "%s- %s", heading, w.name);
            heading = "";
            for (unsigned same = e; same < ending_kinds; ++same) {
                const unavailable_reason* other = reason_for(t, same, w.id);
                if (other != nullptr && same_reason(*other, *why))
                    fprintf(out, ", %s", ending_table[same].name);
            }
            fputs(": ", out);
            print_unavailable(out, format::text, *why);
            putc('\n', out);
        }
    }
}

}  // namespace

void print_table_markdown(FILE* out, const table_data& t, const utsname& host)
{
    fputs("exitwatch-trace --table on ", out);
    print_text(out, format::text, host.sysname);
    putc(' ', out);
    print_text(out, format::text, host.release);
    putc(' ', out);
    print_text(out, format::text, host.machine);
    fprintf(out, ", %d processors, %s, %s: %u runs of each of %u traces, in %" PRId64 " s\n\n", t.processors,
            build_name(), t.date, t.runs, ending_kinds * witness_sets, t.seconds);

    fputs("What the stat file showed, plain (shares with their Wilson 95% intervals; a state shorter than one "
          "reading given the length its share implies, ~):\n\n",
          out);
    fputs("| ending | Z seen | Z lasts | X seen | X lasts | end | one reading at the end | Z seen, a waiter in poll |\n"
          "|---|---|---|---|---|---|---|---|\n",
          out);
    for (const ending_row& e : ending_table)
        print_state_row(out, e, t);

    fputs("\nWhat the witnesses answered (the share of runs that saw each answer, and its median time from the "
          "stat file's end, negative when before it):\n\n| answer |",
          out);
    for (const ending_row& e : ending_table)
        fprintf(out, " %s |", e.name);
    fputs("\n|---|", out);
    for (unsigned i = 0; i < ending_kinds; ++i)
        fputs("---|", out);
    putc('\n', out);
    for (unsigned ev = 0; ev < event_kinds; ++ev)
        print_answer_row(out, ev, t);
    print_unavailable_list(out, t);
}

// NOLINTEND(cert-err33-c)
