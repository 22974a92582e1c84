// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "trace.h"

// Printing goes to a stdio stream whose error indicator is sticky: main
// checks it once, after the last line, rather than after every call.
// NOLINTBEGIN(cert-err33-c)

namespace {

// Quantiles, in thousandths.
constexpr unsigned median = 500;
// 990 thousandths: the value of nearest rank below which 99 % of the counts lie.
constexpr unsigned p99 = 990;
// A count of tenths splits into its whole part (divide by 10) and the digit after the point
// (remainder of 10).
constexpr unsigned tenths_per_unit = 10;
// A tenth of a microsecond is 100 ns, the unit that print_us_tenths rounds to.
constexpr std::uint64_t ns_per_tenth_us = 100;
// ASCII's printable characters, from the blank to the tilde.
constexpr unsigned char first_printable = 0x20;
// Bytes from DEL upward, so every byte outside ASCII as well, are escaped like the control bytes
// below the blank.
constexpr unsigned char delete_char = 0x7f;
// Holds "pidfd_open: " or "pread: " plus strerror's text; snprintf cuts anything longer to fit.
constexpr std::size_t error_text_size = 160;

// Returns "?" for any value outside the three enumerators, so a stray value still prints
// something.
const char* end_name(run_end end)
{
    switch (end) {
    case run_end::vanished:
        return "vanished";
    case run_end::error:
        return "error";
    case run_end::timeout:
        return "timeout";
    }
    return "?";
}

// Times and shares are printed with integers only: exact, and without
// libc's floating-point formatting, whose code would cost memory of its own.

std::uint64_t magnitude(std::int64_t ns)
{
    // Negating in unsigned arithmetic wraps to the right magnitude even for INT64_MIN, whose
    // magnitude 2^63 has no int64_t value; for -5, 0 - (2^64 - 5) wraps to 5.
    return ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
}

// Microseconds, exact to the nanosecond: "-64.220".
void print_us(FILE* out, std::int64_t ns)
{
    // The sign is printed apart from the digits, so -64220 ns gives m = 64220, then "64" and
    // "220": "-64.220".
    const std::uint64_t m = magnitude(ns);
    // %03 keeps the nanoseconds three digits wide: 5 ns prints "0.005", not "0.5".
    fprintf(out, "%s%" PRIu64 ".%03" PRIu64, ns < 0 ? "-" : "", m / ns_per_us, m % ns_per_us);
}

// Microseconds to a tenth, half away from zero: "-64.2"; "0.0" for what
// rounds to nothing.
void print_us_tenths(FILE* out, std::int64_t ns)
{
    // Adding 50 ns before dividing by 100 rounds half up on the magnitude, which is half away from
    // zero once the sign is put back: -64250 ns gives 64300 / 100 = 643 tenths, "-64.3".
    const std::uint64_t tenths = (magnitude(ns) + ns_per_tenth_us / 2) / ns_per_tenth_us;
    // The minus sign is dropped when the tenths are 0, so -40 ns prints "0.0" rather than "-0.0".
    fprintf(out, "%s%" PRIu64 ".%" PRIu64, ns < 0 && tenths > 0 ? "-" : "", tenths / tenths_per_unit,
            tenths % tenths_per_unit);
}

// `runs` as a share of all runs, in percent to a tenth, with the whole
// percents at least `width` wide: "  7.5%".
void print_share(FILE* out, std::uint64_t runs, const summary& all, int width)
{
    constexpr std::uint64_t per_mille = 1000;
    // runs * 1000 / all.runs rounded to the nearest tenth of a percent: doubling both sides and
    // adding all.runs adds one half. For 3 of 40 runs, (6000 + 40) / 80 = 75 tenths, "7.5%".
    const std::uint64_t tenths = (runs * per_mille * 2 + all.runs) / (all.runs * 2);
    fprintf(out, "%*" PRIu64 ".%" PRIu64 "%%", width, tenths / tenths_per_unit, tenths % tenths_per_unit);
}

// The kernel's bytes as they are where they are printable ASCII, else
// escaped: JSON's way in JSON, \xNN in plain text.
void print_text(FILE* out, bool json, std::string_view text)
{
    // Bytes are handled one at a time, so a multibyte sequence is escaped byte by byte and never
    // passed through whole.
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Only JSON needs the quote and the backslash escaped; in plain text they are printable
        // and go out as they are.
        if (json && (byte == '"' || byte == '\\'))
            fprintf(out, "\\%c", byte);
        else if (byte < first_printable || byte >= delete_char)
            fprintf(out, json ? "\\u%04x" : "\\x%02x", byte);
        else
            putc(byte, out);
    }
}

// A JSON string literal: the quotes around print_text's escaped bytes.
void print_string(FILE* out, std::string_view text)
{
    putc('"', out);
    print_text(out, true, text);
    putc('"', out);
}

void print_letter(FILE* out, bool json, int letter)
{
    // The letter is narrowed to one byte and printed through print_text, so an unprintable letter
    // is escaped like any other byte.
    const char ch = static_cast<char>(letter);
    print_text(out, json, {&ch, 1});
}

void print_course(FILE* out, bool json, const course& c)
{
    // Every letter is followed by a blank, so the end's name comes after the last one: "R Z
    // vanished".
    for (unsigned i = 0; i < c.spans; ++i) {
        print_letter(out, json, c.letters[i]);
        putc(' ', out);
    }
    fputs(end_name(c.end), out);
}

// The text of why a witness is unavailable: "pidfd_open: Invalid argument".
void print_unavailable(FILE* out, bool json, int error)
{
    // Written to a local buffer first so that print_text can escape strerror's text for JSON as
    // well.
    char text[error_text_size];
    // Only the reader prints; no other thread of ours calls strerror.
    snprintf(text, sizeof text, "pidfd_open: %s", strerror(error));  // NOLINT(concurrency-mt-unsafe)
    print_text(out, json, text);
}

// A run's witness answers that came, by their times (within one turn of
// the loop their order is noise; equal times keep the order of the kinds).
unsigned order_answers(const run_record& run, std::array<unsigned, event_kinds>& order)
{
    // The indices of the kinds that were seen are gathered first, so only those are sorted and
    // counted.
    unsigned seen = 0;
    for (unsigned e = 0; e < event_kinds; ++e)
        if (run.answers[e].seen)
            order[seen++] = e;
    std::sort(order.begin(), order.begin() + seen, [&run](unsigned a, unsigned b) {
        const std::int64_t x = run.answers[a].at_ns;
        const std::int64_t y = run.answers[b].at_ns;
        // std::sort is not stable, so the tie on equal times is broken by the kind's index to keep
        // the order the same on every run.
        return x != y ? x < y : a < b;
    });
    return seen;
}

// A nonzero entry is the error pidfd_open gave; 0 means the witness could be used.
bool witness_unavailable(const summary& all, witness w)
{
    return all.unavailable[static_cast<unsigned>(w)] != 0;
}

bool event_asked(const summary& all, unsigned e)
{
    // An event counts as asked when its witness's bit is set: both of pidfd's events follow the
    // one pidfd bit.
    return (all.asked & witness_bit(event_kinds_of[e].who)) != 0;
}

void print_witnesses_json(FILE* out, const run_record& run)
{
    // Room for every kind, since all of them may have answered.
    std::array<unsigned, event_kinds> order{};
    const unsigned seen = order_answers(run, order);
    fputs(", \"witnesses\": [", out);
    for (unsigned k = 0; k < seen; ++k) {
        const event_kind& kind = event_kinds_of[order[k]];
        // The first object has no separator before it; each later one is preceded by ", ".
        fprintf(out, "%s{\"witness\": \"%s\", \"event\": \"%s\", \"at_us\": ", k > 0 ? ", " : "",
                witness_name(kind.who), kind.name);
        print_us(out, run.answers[order[k]].at_ns);
        putc('}', out);
    }
    putc(']', out);
}

// `"unavailable": {"pidfd": "pidfd_open: Invalid argument"}`, after a
// comma, where a witness asked for is.
void print_unavailable_json(FILE* out, const summary& all)
{
    // The object's opening text is written together with the first unavailable witness, so nothing
    // at all is printed when there is none, and the closing brace only when the object was opened.
    bool any = false;
    for (const witness w : witnesses) {
        if (!witness_unavailable(all, w))
            continue;
        fprintf(out, "%s\"%s\": \"", any ? ", " : ", \"unavailable\": {", witness_name(w));
        print_unavailable(out, true, all.unavailable[static_cast<unsigned>(w)]);
        putc('"', out);
        any = true;
    }
    if (any)
        putc('}', out);
}

void print_witnesses_plain(FILE* out, const run_record& run, const summary& all)
{
    std::array<unsigned, event_kinds> order{};
    const unsigned seen = order_answers(run, order);
    // The first item is set off from the run's states with "; "; every later one with ", ".
    const char* separator = "; ";
    for (unsigned k = 0; k < seen; ++k) {
        const event_kind& kind = event_kinds_of[order[k]];
        fprintf(out, "%s%s %s at ", separator, witness_name(kind.who), kind.name);
        print_us_tenths(out, run.answers[order[k]].at_ns);
        fputs(" us", out);
        separator = ", ";
    }
    for (unsigned e = 0; e < event_kinds; ++e) {
        const event_kind& kind = event_kinds_of[e];
        // "never" is printed only for an event its run could have seen: asked for, from a usable
        // witness, and with no answer.
        if (event_asked(all, e) && !witness_unavailable(all, kind.who) && !run.answers[e].seen) {
            fprintf(out, "%s%s %s never", separator, witness_name(kind.who), kind.name);
            separator = ", ";
        }
    }
    // Unavailable witnesses are listed last, after the answers and the events that never came.
    for (const witness w : witnesses) {
        if (!witness_unavailable(all, w))
            continue;
        fprintf(out, "%s%s unavailable: ", separator, witness_name(w));
        print_unavailable(out, false, all.unavailable[static_cast<unsigned>(w)]);
        separator = ", ";
    }
}

void print_run_json(FILE* out, unsigned number, const run_record& run, const summary& all)
{
    fprintf(out, "{\"run\": %u, ", number);
    // The task's ids and the release time are given only when the ending was named.
    if (all.ending_named)
        fprintf(out, "\"ending\": \"%s\", \"pid\": %d, \"tid\": %d, \"release_monotonic_ns\": %" PRId64 ", ",
                ending_name(all.how), run.task.pid, run.task.tid, run.release_monotonic_ns);
    fputs("\"states\": [", out);
    for (unsigned i = 0; i < run.spans; ++i) {
        const state_span& s = run.states[i];
        // Only the first span has no comma before it.
        fputs(i > 0 ? ", {\"state\": \"" : "{\"state\": \"", out);
        print_letter(out, true, s.letter);
        fprintf(out, "\", \"reads\": %" PRIu64 ", \"first_us\": ", s.reads);
        print_us(out, s.first_ns);
        fputs(", \"last_us\": ", out);
        print_us(out, s.last_ns);
        fputs(", \"last_started_us\": ", out);
        print_us(out, s.last_started_ns);
        putc('}', out);
    }
    // Closes the states array; the end time comes after it on every run, the error text only on an
    // error run.
    fprintf(out, "], \"end\": \"%s\", \"end_us\": ", end_name(run.end));
    print_us(out, run.end_ns);
    if (run.end == run_end::error) {
        fputs(", \"error\": \"", out);
        print_error(out, true, run.error);
        putc('"', out);
    }
    // Nothing is printed about witnesses when none was asked for.
    if (all.asked != 0) {
        print_witnesses_json(out, run);
        print_unavailable_json(out, all);
    }
    fputs("}\n", out);
}

void print_run_plain(FILE* out, unsigned number, const run_record& run, const summary& all)
{
    fprintf(out, "run %u: ", number);
    for (unsigned i = 0; i < run.spans; ++i) {
        const state_span& s = run.states[i];
        print_letter(out, false, s.letter);
        // A single reading has one time, "R 1 read at 3.1 us"; more readings show their first and
        // last times, "R 12 reads -3.1..40.2 us".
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
        print_error(out, false, run.error);
    }
    if (all.asked != 0)
        print_witnesses_plain(out, run, all);
    putc('\n', out);
}

// Singular only for exactly one; 0 runs reads "0 runs".
const char* runs_word(std::uint64_t count)
{
    return count == 1 ? "run" : "runs";
}

// The courses seen, most frequent first (first seen first among equals).
unsigned order_courses(const summary& all, std::array<unsigned, max_courses>& order)
{
    // Starts from the identity order, so courses with equal counts keep their order in
    // all.courses.
    for (unsigned k = 0; k < all.course_kinds; ++k)
        order[k] = k;
    // std::sort rather than std::stable_sort, which would allocate.
    std::sort(order.begin(), order.begin() + all.course_kinds, [&all](unsigned a, unsigned b) {
        const std::uint64_t x = all.courses[a].count;
        const std::uint64_t y = all.courses[b].count;
        // Largest count first; equal counts are ordered by index, since std::sort alone would
        // leave their order unspecified.
        return x != y ? x > y : a < b;
    });
    return all.course_kinds;
}

// The median and the 99th percentile of the runs' end times, each after its
// label.
void print_end_times(FILE* out, const summary& all, const char* median_label, const char* p99_label)
{
    fputs(median_label, out);
    print_us_tenths(out, quantile(all.end_times, median));
    fputs(p99_label, out);
    print_us_tenths(out, quantile(all.end_times, p99));
}

// `, "witnesses": {"pidfd": {"in": {"runs": 98, "median_us": 2311.0,
// "median_from_end_us": -16.0}, ...}, ...}`: every event of every witness
// asked for, its medians null where no run saw it.
void print_witness_summary_json(FILE* out, const summary& all)
{
    // Nested twice: one object per asked witness, and in it one object per event of that witness.
    fputs(", \"witnesses\": {", out);
    bool first_witness = true;
    for (const witness w : witnesses) {
        if ((all.asked & witness_bit(w)) == 0)
            continue;
        fprintf(out, "%s\"%s\": {", first_witness ? "" : ", ", witness_name(w));
        first_witness = false;
        bool first_event = true;
        for (unsigned e = 0; e < event_kinds; ++e) {
            if (event_kinds_of[e].who != w)
                continue;
            const event_tally& t = all.events[e];
            fprintf(out, "%s\"%s\": {\"runs\": %" PRIu64, first_event ? "" : ", ", event_kinds_of[e].name, t.runs);
            first_event = false;
            // quantile needs a count, so an event no run saw gets null medians instead.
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
        putc('}', out);
    }
    putc('}', out);
}

void print_summary_json(FILE* out, const summary& all, const utsname& host)
{
    fprintf(out, "{\"summary\": {\"runs\": %" PRIu64 ", \"kernel\": ", all.runs);
    print_string(out, host.release);
    fputs(", \"machine\": ", out);
    print_string(out, host.machine);
    if (all.ending_named)
        fprintf(out, ", \"ending\": \"%s\"", ending_name(all.how));
    fputs(", \"courses\": {", out);
    std::array<unsigned, max_courses> order{};
    const unsigned kinds = order_courses(all, order);
    for (unsigned k = 0; k < kinds; ++k) {
        // The course's letters and end are escaped for JSON and used as the key, with its count as
        // the value.
        fputs(k > 0 ? ", \"" : "\"", out);
        print_course(out, true, all.courses[order[k]]);
        fprintf(out, "\": %" PRIu64, all.courses[order[k]].count);
    }
    if (all.other_courses > 0)
        fprintf(out, "%s\"other\": %" PRIu64, kinds > 0 ? ", " : "", all.other_courses);
    fprintf(out, "}, \"x_seen\": %" PRIu64 ", \"z_seen\": %" PRIu64, all.x_seen, all.z_seen);
    print_end_times(out, all, ", \"end_us\": {\"median\": ", ", \"p99\": ");
    // read_times may be empty when no run had two readings back to back; the median is then null
    // rather than asked of quantile.
    if (all.read_times.total > 0)
        fprintf(out, "}, \"read_ns\": {\"median\": %" PRId64 "}", quantile(all.read_times, median));
    else
        fputs("}, \"read_ns\": {\"median\": null}", out);
    if (all.asked != 0) {
        print_witness_summary_json(out, all);
        print_unavailable_json(out, all);
    }
    fputs("}}\n", out);
}

void print_summary_plain(FILE* out, const summary& all, const utsname& host)
{
    fprintf(out, "summary: %" PRIu64 " %s on ", all.runs, runs_word(all.runs));
    print_text(out, false, host.sysname);
    putc(' ', out);
    print_text(out, false, host.release);
    putc(' ', out);
    print_text(out, false, host.machine);
    if (all.ending_named)
        fprintf(out, "\nending: %s", ending_name(all.how));
    fputs("\ncourses:\n", out);
    std::array<unsigned, max_courses> order{};
    const unsigned kinds = order_courses(all, order);
    for (unsigned k = 0; k < kinds; ++k) {
        const course& c = all.courses[order[k]];
        // The count is padded to 8 columns and the share's whole percents to 4, so the shares and
        // the courses line up in columns.
        fprintf(out, "  %8" PRIu64 " ", c.count);
        print_share(out, c.count, all, 4);
        fputs("  ", out);
        print_course(out, false, c);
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
    print_end_times(out, all, ")\nend, from the release: median ", " us, 99th percentile ");
    if (all.read_times.total > 0)
        fprintf(out, " us\none reading: median %" PRId64 " ns\n", quantile(all.read_times, median));
    else
        fputs(" us\none reading: no two readings back to back\n", out);
    // The all.asked test ends the loop at once when no witness was asked for.
    for (unsigned e = 0; e < event_kinds && all.asked != 0; ++e) {
        const event_kind& kind = event_kinds_of[e];
        // An unavailable witness's events are skipped here; the witness is reported once, in the
        // loop below.
        if (!event_asked(all, e) || witness_unavailable(all, kind.who))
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
    for (const witness w : witnesses) {
        if (!witness_unavailable(all, w))
            continue;
        fprintf(out, "%s: unavailable: ", witness_name(w));
        print_unavailable(out, false, all.unavailable[static_cast<unsigned>(w)]);
        putc('\n', out);
    }
}

}  // namespace

// Returns "?" for any value outside the six endings.
const char* ending_name(ending e)
{
    switch (e) {
    case ending::thread:
        return "thread";
    case ending::leader:
        return "leader";
    case ending::group:
        return "group";
    case ending::exec:
        return "exec";
    case ending::process:
        return "process";
    case ending::autoreap:
        return "autoreap";
    }
    return "?";
}

const char* witness_name(witness w)
{
    switch (w) {
    case witness::pidfd:
        return "pidfd";
    case witness::kill:
        return "kill";
    case witness::path:
        return "path";
    case witness::pidfd_wait:
        return "pidfd-wait";
    }
    return "?";
}

void print_error(FILE* out, bool json, int error)
{
    char text[error_text_size];
    // too_many_changes is -1, which no error number can be, so it picks this text rather than
    // strerror.
    if (error == too_many_changes)
        snprintf(text, sizeof text, "more than %u state changes", max_changes);
    else  // exitwatch's failure report; only one thread is left to call strerror
        snprintf(text, sizeof text, "pread: %s", strerror(error));  // NOLINT(concurrency-mt-unsafe)
    print_text(out, json, text);
}

// Picks the JSON object or the plain line for one run; either ends with a newline.
void print_run(FILE* out, bool json, unsigned number, const run_record& run, const summary& all)
{
    if (json)
        print_run_json(out, number, run, all);
    else
        print_run_plain(out, number, run, all);
}

// Picks the JSON object or the plain text for the summary of all runs.
void print_summary(FILE* out, bool json, const summary& all, const utsname& host)
{
    if (json)
        print_summary_json(out, all, host);
    else
        print_summary_plain(out, all, host);
}

// NOLINTEND(cert-err33-c)
