// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// JSON Lines: an object for each run, then one for the summary, each on a
// line of its own. The manual page, exitwatch-trace(1), is its schema: a
// key printed here is a key described there.
#include <cinttypes>

#include "output.h"
#include "output_parts.h"

// Printing goes to a stdio stream whose error indicator is sticky: main
// checks it once, after the last line, rather than after every call.
// NOLINTBEGIN(cert-err33-c)

namespace {

// Appends the run's witness answers as `, "witnesses": [...]`, with its own leading comma because
// a run's object always has keys before it. Answers come in the order order_answers gives, by
// their times, each with its exact time and the time it was asked for.
void print_witnesses(FILE* out, const run_record& run)
{
    // Only the first `seen` entries are filled by order_answers and read below; the rest stay
    // zero.
    std::array<unsigned, event_kinds> order{};
    const unsigned seen = order_answers(run, order);
    fputs(", \"witnesses\": [", out);
    for (unsigned k = 0; k < seen; ++k) {
        const event_row& kind = event_table[order[k]];
        // The first object gets no separator and each later one ", ", so three answers print as
        // `[{...}, {...}, {...}]`.
        fprintf(out, "%s{\"witness\": \"%s\", \"event\": \"%s\", \"at_us\": ", k > 0 ? ", " : "",
                witness_name(kind.who), kind.name);
        print_us(out, run.answers[order[k]].at_ns);
        fputs(", \"asked_us\": ", out);
        print_us(out, run.answers[order[k]].asked_ns);
        // Only event kinds marked with_error carry an "error" key; for the others the key is left
        // out, not printed as null.
        if (kind.with_error) {
            fputs(", \"error\": \"", out);
            print_errno_name(out, run.answers[order[k]].error);
            putc('"', out);
        }
        putc('}', out);
    }
    putc(']', out);
}

// `"unavailable": {"pidfd": "pidfd_open: Invalid argument"}`, after a
// comma, where a witness asked for is.
void print_unavailable_witnesses(FILE* out, const summary& all)
{
    // `any` records whether the object has been opened: the first unavailable witness opens it
    // with `, "unavailable": {` and later ones add ", ". With none, nothing at all is printed, not
    // even an empty object, which is why the closing brace depends on it.
    bool any = false;
    for (const witness_row& w : witness_table) {
        if (!witness_unavailable(all, w.id))
            continue;
        fprintf(out, "%s\"%s\": \"", any ? ", " : ", \"unavailable\": {", w.name);
        // The reason is indexed by the witness's id, the same index the witness table's row
        // carries.
        print_unavailable(out, format::json, all.unavailable[static_cast<unsigned>(w.id)]);
        putc('"', out);
        any = true;
    }
    if (any)
        putc('}', out);
}

// `, "witnesses": {"pidfd": {"in": {"runs": 98, "median_us": 2311.0,
// "median_from_end_us": -16.0}, ...}, ...}`: every event of every witness
// asked for, its medians null where no run saw it.
void print_witness_summary(FILE* out, const trace_options& chosen, const summary& all)
{
    // Opens the witnesses object; its own leading comma follows the keys printed before it. Only
    // the asked-for bit is checked here, so a witness that turned out unavailable still gets its
    // key and tallies, and the caller reports it again under "unavailable".
    fputs(", \"witnesses\": {", out);
    bool first_witness = true;
    for (const witness_row& w : witness_table) {
        if ((chosen.asked & witness_bit(w.id)) == 0)
            continue;
        fprintf(out, "%s\"%s\": {", first_witness ? "" : ", ", w.name);
        first_witness = false;
        bool first_event = true;
        // Events are walked in event_table order and grouped under their witness by `who`, so one
        // witness's events need not sit together in the table.
        for (unsigned e = 0; e < event_kinds; ++e) {
            if (event_table[e].who != w.id)
                continue;
            const event_tally& t = all.events[e];
            fprintf(out, "%s\"%s\": {\"runs\": %" PRIu64, first_event ? "" : ", ", event_table[e].name, t.runs);
            first_event = false;
            // With at least one run that saw the event, both medians are printed in tenths of a
            // microsecond and the event's object is closed here. With none, one string prints both
            // nulls and closes it.
            if (t.runs > 0) {
                fputs(", \"median_us\": ", out);
                print_us_tenths(out, quantile(t.from_release, median));
                fputs(", \"median_from_end_us\": ", out);
                print_us_tenths(out, quantile(t.from_end, median));
                putc('}', out);
            } else {
                fputs(", \"median_us\": null, \"median_from_end_us\": null}", out);
            }
        }
        // Closes this witness's object; the brace after the loop closes the whole witnesses
        // object.
        putc('}', out);
    }
    putc('}', out);
}

}  // namespace

// Writes the whole run as one JSON object ending in "}\n", one line per run. Its keys are run,
// then ending, pid, tid and release time only when an ending was named, then states, end and
// end_us, error for error runs, and the witness keys when any witness was asked for.
void print_run_json(FILE* out, const trace_options& chosen, unsigned number, const run_record& run, const summary& all)
{
    fprintf(out, "{\"run\": %u, ", number);
    // The trailing ", " is needed because "states" always comes next.
    if (chosen.ending_named)
        fprintf(out, "\"ending\": \"%s\", \"pid\": %d, \"tid\": %d, \"release_monotonic_ns\": %" PRId64 ", ",
                ending_name(chosen.how), run.task.pid, run.task.tid, run.release_monotonic_ns);
    fputs("\"states\": [", out);
    for (unsigned i = 0; i < run.spans; ++i) {
        const state_span& s = run.states[i];
        // The first span's object has no comma before it, and each later one ", ".
        fputs(i > 0 ? ", {\"state\": \"" : "{\"state\": \"", out);
        print_letter(out, format::json, s.letter);
        // Span times use print_us, exact to the nanosecond, unlike the text format's tenths.
        fprintf(out, "\", \"reads\": %" PRIu64 ", \"first_us\": ", s.reads);
        print_us(out, s.first_ns);
        fputs(", \"last_us\": ", out);
        print_us(out, s.last_ns);
        fputs(", \"last_started_us\": ", out);
        print_us(out, s.last_started_ns);
        putc('}', out);
    }
    fprintf(out, "], \"end\": \"%s\", \"end_us\": ", end_name(run.end));
    print_us(out, run.end_ns);
    if (run.end == run_end::error) {
        fputs(", \"error\": \"", out);
        // print_error writes the failure report between the quotes opened and closed here.
        print_error(out, format::json, run.error);
        putc('"', out);
    }
    // Unavailable witnesses are read from the summary, which arming the witnesses fills, not from
    // the run itself.
    if (chosen.asked != 0) {
        print_witnesses(out, run);
        print_unavailable_witnesses(out, all);
    }
    fputs("}\n", out);
}

// Writes one line wrapping everything in `{"summary": {...}}`, closed by the final "}}\n".
void print_summary_json(FILE* out, const trace_options& chosen, const summary& all, const utsname& host)
{
    fprintf(out, "{\"summary\": {\"runs\": %" PRIu64 ", \"kernel\": ", all.runs);
    print_string(out, host.release);
    fputs(", \"machine\": ", out);
    print_string(out, host.machine);
    if (chosen.ending_named)
        fprintf(out, ", \"ending\": \"%s\"", ending_name(chosen.how));
    // This branch closes both objects and ends the line itself, so courses, times, lasts and
    // witness keys are all left out.
    if (is_unavailable(all.ending_unavailable)) {
        // No run: nothing more to tally.
        fputs(", \"ending_unavailable\": \"", out);
        print_unavailable(out, format::json, all.ending_unavailable);
        fputs("\"}}\n", out);
        return;
    }
    fputs(", \"courses\": {", out);
    std::array<unsigned, max_courses> order{};
    // Courses come most frequent first, each keyed by its description in JSON form with its count
    // as the value. "other" needs a comma only when some course key came before it.
    const unsigned kinds = order_courses(all, order);
    for (unsigned k = 0; k < kinds; ++k) {
        fputs(k > 0 ? ", \"" : "\"", out);
        print_course(out, format::json, all.courses[order[k]]);
        fprintf(out, "\": %" PRIu64, all.courses[order[k]].count);
    }
    if (all.other_courses > 0)
        fprintf(out, "%s\"other\": %" PRIu64, kinds > 0 ? ", " : "", all.other_courses);
    // The leading "}" closes the courses object.
    fprintf(out, "}, \"x_seen\": %" PRIu64 ", \"z_seen\": %" PRIu64, all.x_seen, all.z_seen);
    // print_end_times writes the median and p99 after the labels; the "}" that closes end_us
    // starts the next string printed.
    print_end_times(out, all, ", \"end_us\": {\"median\": ", ", \"p99\": ");
    // Read times are whole nanoseconds, not microseconds. With no pair of readings timed back to
    // back, the median is null.
    if (all.read_times.total > 0)
        fprintf(out, "}, \"read_ns\": {\"median\": %" PRId64 "}", quantile(all.read_times, median));
    else
        fputs("}, \"read_ns\": {\"median\": null}", out);
    // Computed once and passed to both length estimates even when no end readings were timed; the
    // key itself shows null then.
    const std::int64_t end_reading = end_reading_ns(all);
    if (all.end_readings.total > 0)
        fprintf(out, ", \"end_read_ns\": {\"median\": %" PRId64 "}", end_reading);
    else
        fputs(", \"end_read_ns\": {\"median\": null}", out);
    fputs(", \"z_lasts\": ", out);
    // The Wilson interval of z_seen out of runs feeds the estimate; with z_seen at 0,
    // print_length_json writes null.
    print_length_json(out, length_of(all.zombie, wilson(all.z_seen, all.runs), end_reading), all.z_seen != 0);
    fputs(", \"x_lasts\": ", out);
    print_length_json(out, length_of(all.dead, wilson(all.x_seen, all.runs), end_reading), all.x_seen != 0);
    // The witness tallies and the unavailable witnesses go inside the summary object, before the
    // closing "}}".
    if (chosen.asked != 0) {
        print_witness_summary(out, chosen, all);
        print_unavailable_witnesses(out, all);
    }
    fputs("}}\n", out);
}

// NOLINTEND(cert-err33-c)
