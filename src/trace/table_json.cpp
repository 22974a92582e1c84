// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// --table --json: the same tables as one JSON object on one line. The
// manual page, exitwatch-trace(1), is its schema.
#include <cinttypes>

#include "output_parts.h"
#include "table.h"

// Printing goes to a stdio stream whose error indicator is sticky: main
// checks it once, after the last line.
// NOLINTBEGIN(cert-err33-c)

namespace {

// A fraction from thousandths: "0.043".
void print_fraction(FILE* out, unsigned thousandths)
{
    // The whole part, then the remainder padded to three digits with %03u, so a share under a
    // tenth keeps its leading zeros instead of printing as a larger fraction.
    fprintf(out, "%u.%03u", thousandths / whole_share, thousandths % whole_share);
}

// {"runs": 13, "share": 0.043, "low": 0.025, "high": 0.073, then what
// `more` prints, then the closing brace.
void print_share(FILE* out, std::uint64_t runs, const share_interval& s, const char* more = "")
{
    // The object is left open unless `more` closes it, so a caller such as print_trace can add its
    // own fields and close the brace itself.
    fprintf(out, "{\"runs\": %" PRIu64 ", \"share\": ", runs);
    print_fraction(out, s.share);
    fputs(", \"low\": ", out);
    print_fraction(out, s.low);
    fputs(", \"high\": ", out);
    print_fraction(out, s.high);
    fputs(more, out);
}

void print_unavailable_of(FILE* out, const kept_trace& k)
{
    // Only witnesses with a reason are listed, keyed by name, with a comma before each but the
    // first; a trace where every witness could be asked gives {}.
    fputs("{", out);
    bool first = true;
    for (const witness_row& w : witness_table) {
        const unavailable_reason& why = k.unavailable[static_cast<unsigned>(w.id)];
        if (!is_unavailable(why))
            continue;
        fprintf(out, "%s\"%s\": \"", first ? "" : ", ", w.name);
        // The reason is written in JSON form between the quotes printed here and just after.
        print_unavailable(out, format::json, why);
        putc('"', out);
        first = false;
    }
    putc('}', out);
}

// `"reader": {"z_seen": {...}, "x_seen": {...}, "answers": {"pidfd in":
// {..., "median_from_end_us": -1.5}, ...}, "unavailable": {...}}`, after
// `separator`.
void print_trace(FILE* out, const char* separator, const char* key, const kept_trace& k)
{
    // The state shares are repeated for each witness set, so a set's effect on them can be
    // compared with the plain trace.
    fprintf(out, "%s\"%s\": {\"z_seen\": ", separator, key);
    print_share(out, k.z_runs, k.z_seen, "}");
    fputs(", \"x_seen\": ", out);
    print_share(out, k.x_runs, k.x_seen, "}");
    fputs(", \"answers\": {", out);
    bool first = true;
    for (unsigned ev = 0; ev < event_kinds; ++ev) {
        const event_row& kind = event_table[ev];
        // An answer is listed only when its witness was asked in this trace and could be asked, so
        // the plain trace, which asks none, always has an empty answers object.
        if ((k.asked & witness_bit(kind.who)) == 0 || is_unavailable(k.unavailable[static_cast<unsigned>(kind.who)]))
            continue;
        fprintf(out, "%s\"%s %s\": ", first ? "" : ", ", witness_name(kind.who), kind.name);
        first = false;
        print_share(out, k.event_runs[ev], k.event_seen[ev]);
        fputs(", \"median_from_end_us\": ", out);
        // Without a run that saw the event, the median is null rather than the 0 that keep stores.
        if (k.event_runs[ev] > 0)
            print_us_tenths(out, k.event_from_end_ns[ev]);
        else
            fputs("null", out);
        putc('}', out);
    }
    fputs("}, \"unavailable\": ", out);
    print_unavailable_of(out, k);
    putc('}', out);
}

}  // namespace

// The whole table is one JSON object on one line, with the endings in ending_table order.
void print_table_json(FILE* out, const table_data& t, const utsname& host)
{
    fputs("{\"table\": {\"kernel\": ", out);
    print_string(out, host.release);
    fputs(", \"machine\": ", out);
    print_string(out, host.machine);
    fprintf(out, ", \"processors\": %d, \"build\": \"%s\", \"date\": \"%s\", \"runs\": %u, \"seconds\": %" PRId64,
            t.processors, build_name(), t.date, t.runs, t.seconds);
    fputs(", \"endings\": [", out);
    for (unsigned e = 0; e < ending_kinds; ++e) {
        const auto& traces = t.traces[e];
        const kept_trace& plain = traces[static_cast<unsigned>(witness_set::none)];
        // An ending the machine does not allow gets only its name and reason, with no shares and
        // no traces.
        if (is_unavailable(plain.ending_unavailable)) {
            // A separator goes before every ending but the first, including after an unavailable
            // one, so the array stays valid whichever endings are missing.
            fprintf(out, "%s{\"ending\": \"%s\", \"unavailable\": \"", e > 0 ? ", " : "", ending_table[e].name);
            print_unavailable(out, format::json, plain.ending_unavailable);
            fputs("\"}", out);
            continue;
        }
        fprintf(out, "%s{\"ending\": \"%s\", \"z_seen\": ", e > 0 ? ", " : "", ending_table[e].name);
        // The top-level state fields come from the plain trace only; the witness sets show theirs
        // under "traces".
        print_share(out, plain.z_runs, plain.z_seen, "}");
        fputs(", \"z_lasts\": ", out);
        // Whether any run showed Z is passed along, so a letter that never appeared is printed
        // differently from a length of zero.
        print_length_json(out, plain.z_lasts, plain.z_runs != 0);
        fputs(", \"x_seen\": ", out);
        print_share(out, plain.x_runs, plain.x_seen, "}");
        fputs(", \"x_lasts\": ", out);
        print_length_json(out, plain.x_lasts, plain.x_runs != 0);
        fputs(", \"end_us\": ", out);
        print_us_tenths(out, plain.end_ns);
        // The end-reading time is printed as whole nanoseconds, unlike end_us.
        fprintf(out, ", \"end_reading_ns\": %" PRId64 ", \"traces\": {", plain.end_reading_ns);
        for (unsigned s = 0; s < witness_sets; ++s)
            print_trace(out, s > 0 ? ", " : "", witness_set_table[s].key, traces[s]);
        fputs("}}", out);
    }
    // Closes the endings array, the table object and the outer object, then ends the line.
    fputs("]}}\n", out);
}

// NOLINTEND(cert-err33-c)
