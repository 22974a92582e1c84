// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The text format: a line for each run, then the summary in lines of their
// own, all for a person to read; the manual page shows it.
#include <cinttypes>

#include "output.h"
#include "output_parts.h"

// Printing goes to a stdio stream whose error indicator is sticky: main
// checks it once, after the last line, rather than after every call.
// NOLINTBEGIN(cert-err33-c)

namespace {

// The divisor that splits a share in tenths of a percent into its whole percents and its tenth.
constexpr unsigned tenths_per_unit = 10;

// Only exactly 1 is singular; 0 prints "runs".
const char* runs_word(std::uint64_t count)
{
    return count == 1 ? "run" : "runs";
}

// `runs` as a share of all runs, in percent to a tenth, with the whole
// percents at least `width` wide: "  7.5%".
void print_share(FILE* out, std::uint64_t runs, const summary& all, int width)
{
    constexpr std::uint64_t per_mille = 1000;
    // Rounds runs×1000/all.runs half up by adding half the divisor. With 3 of 40 this gives
    // (6000+40)/80 = 75, printed as 7.5%; with 2 of 3 it gives (4000+3)/6 = 667, printed as 66.7%.
    const std::uint64_t tenths = (runs * per_mille * 2 + all.runs) / (all.runs * 2);
    // The width pads only the whole percents, so with 4 a 100.0% and a 7.5% line up on the decimal
    // point, and with 0 there is no padding.
    fprintf(out, "%*" PRIu64 ".%" PRIu64 "%%", width, tenths / tenths_per_unit, tenths % tenths_per_unit);
}

// Appends to a run's line, in turn, the answers that came in order of their times, the asked
// events that never came, and each unavailable witness with its reason. The separator starts as ";
// " to set the first item off from the end of the run, and is ", " after that, whichever group the
// first item is in.
void print_witnesses(FILE* out, const trace_options& chosen, const run_record& run, const summary& all)
{
    std::array<unsigned, event_kinds> order{};
    const unsigned seen = order_answers(run, order);
    const char* separator = "; ";
    for (unsigned k = 0; k < seen; ++k) {
        const event_row& kind = event_table[order[k]];
        fprintf(out, "%s%s %s at ", separator, witness_name(kind.who), kind.name);
        // Text rounds answer times to tenths of a microsecond; JSON prints them exact.
        print_us_tenths(out, run.answers[order[k]].at_ns);
        fputs(" us", out);
        if (kind.with_error) {
            fputs(" (", out);
            print_errno_name(out, run.answers[order[k]].error);
            putc(')', out);
        }
        separator = ", ";
    }
    // Events of unavailable witnesses are skipped so they are reported once, as unavailable,
    // rather than as "never" for each event.
    for (const event_row& kind : event_table) {
        if (event_asked(chosen, kind) && !witness_unavailable(all, kind.who) &&
            !run.answers[static_cast<unsigned>(kind.id)].seen) {
            fprintf(out, "%s%s %s never", separator, witness_name(kind.who), kind.name);
            separator = ", ";
        }
    }
    for (const witness_row& w : witness_table) {
        if (!witness_unavailable(all, w.id))
            continue;
        fprintf(out, "%s%s unavailable: ", separator, w.name);
        print_unavailable(out, format::text, all.unavailable[static_cast<unsigned>(w.id)]);
        separator = ", ";
    }
}

}  // namespace

void print_run_text(FILE* out, const trace_options& chosen, unsigned number, const run_record& run, const summary& all)
{
    fprintf(out, "run %u: ", number);
    for (unsigned i = 0; i < run.spans; ++i) {
        const state_span& s = run.states[i];
        print_letter(out, format::text, s.letter);
        if (s.reads == 1) {
            fputs(" 1 read at ", out);
        } else {
            fprintf(out, " %" PRIu64 " reads ", s.reads);
            print_us_tenths(out, s.first_ns);
            fputs("..", out);
        }
        print_us_tenths(out, s.last_ns);
        fputs(" us, ", out);
    }
    fprintf(out, "%s at ", end_name(run.end));
    print_us_tenths(out, run.end_ns);
    fputs(" us", out);
    if (run.end == run_end::error) {
        fputs(": ", out);
        print_error(out, format::text, run.error);
    }
    if (chosen.asked != 0)
        print_witnesses(out, chosen, run, all);
    putc('\n', out);
}

// Writes the summary as lines: the host's sysname, release and machine (escaped by print_text),
// then the ending, then the courses, the X and Z shares, end times, reading time, lasts, per-event
// lines and unavailable witnesses.
void print_summary_text(FILE* out, const trace_options& chosen, const summary& all, const utsname& host)
{
    fprintf(out, "summary: %" PRIu64 " %s on ", all.runs, runs_word(all.runs));
    print_text(out, format::text, host.sysname);
    putc(' ', out);
    print_text(out, format::text, host.release);
    putc(' ', out);
    print_text(out, format::text, host.machine);
    if (chosen.ending_named)
        fprintf(out, "\nending: %s", ending_name(chosen.how));
    // This branch ends the last line itself and returns before any tally is printed.
    if (is_unavailable(all.ending_unavailable)) {
        // No run: nothing more to tally.
        fputs("\nunavailable: ", out);
        print_unavailable(out, format::text, all.ending_unavailable);
        putc('\n', out);
        return;
    }
    fputs("\ncourses:\n", out);
    std::array<unsigned, max_courses> order{};
    const unsigned kinds = order_courses(all, order);
    for (unsigned k = 0; k < kinds; ++k) {
        const course& c = all.courses[order[k]];
        // The count is right-aligned in eight columns and the share given a width of 4, so the
        // courses line up as columns.
        fprintf(out, "  %8" PRIu64 " ", c.count);
        print_share(out, c.count, all, 4);
        fputs("  ", out);
        print_course(out, format::text, c);
        putc('\n', out);
    }
    if (all.other_courses > 0) {
        fprintf(out, "  %8" PRIu64 " ", all.other_courses);
        print_share(out, all.other_courses, all, 4);
        fputs("  other courses\n", out);
    }
    fprintf(out, "X seen in %" PRIu64 " %s (", all.x_seen, runs_word(all.x_seen));
    print_share(out, all.x_seen, all, 0);
    fprintf(out, "), Z seen in %" PRIu64 " %s (", all.z_seen, runs_word(all.z_seen));
    print_share(out, all.z_seen, all, 0);
    // The median label starts with ")" and a newline, closing the Z share; the " us" after the
    // 99th percentile comes from the next string printed.
    print_end_times(out, all, ")\nend, from the release: median ", " us, 99th percentile ");
    // Without any pair of readings taken back to back there is no median, so a sentence is printed
    // in its place.
    if (all.read_times.total > 0)
        fprintf(out, " us\none reading: median %" PRId64 " ns\n", quantile(all.read_times, median));
    else
        fputs(" us\none reading: no two readings back to back\n", out);
    // How long each letter lasted, beside how often it was seen: a share
    // alone hides a zombie that every run shows for milliseconds.
    const std::int64_t end_reading = end_reading_ns(all);
    // Z and X share one line, each "not seen" when no run showed it.
    fputs("Z lasts: ", out);
    print_length_text(out, length_of(all.zombie, wilson(all.z_seen, all.runs), end_reading), all.z_seen != 0,
                      "not seen");
    fputs(", X lasts: ", out);
    print_length_text(out, length_of(all.dead, wilson(all.x_seen, all.runs), end_reading), all.x_seen != 0, "not seen");
    putc('\n', out);
    // The loop's condition also checks chosen.asked, so with no witness asked for not one event
    // line is printed. Events not asked for, and those of unavailable witnesses, are skipped;
    // medians follow only when some run saw the event.
    for (unsigned e = 0; e < event_kinds && chosen.asked != 0; ++e) {
        const event_row& kind = event_table[e];
        if (!event_asked(chosen, kind) || witness_unavailable(all, kind.who))
            continue;
        const event_tally& t = all.events[e];
        fprintf(out, "%s %s: %" PRIu64 " %s (", witness_name(kind.who), kind.name, t.runs, runs_word(t.runs));
        print_share(out, t.runs, all, 0);
        putc(')', out);
        if (t.runs > 0) {
            fputs(", median ", out);
            print_us_tenths(out, quantile(t.from_release, median));
            fputs(" us from the release, ", out);
            print_us_tenths(out, quantile(t.from_end, median));
            fputs(" us from the stat file's end", out);
        }
        putc('\n', out);
    }
    // Each unavailable witness gets one closing line with its reason.
    for (const witness_row& w : witness_table) {
        if (!witness_unavailable(all, w.id))
            continue;
        fprintf(out, "%s: unavailable: ", w.name);
        print_unavailable(out, format::text, all.unavailable[static_cast<unsigned>(w.id)]);
        putc('\n', out);
    }
}

// NOLINTEND(cert-err33-c)
