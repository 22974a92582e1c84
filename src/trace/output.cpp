// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "clock.h"
#include "fail.h"
#include "output_parts.h"

// Printing goes to a stdio stream whose error indicator is sticky: main
// checks it once, after the last line, rather than after every call.
// NOLINTBEGIN(cert-err33-c)

namespace {

constexpr unsigned tenths_per_unit = 10;
constexpr std::uint64_t ns_per_tenth_us = 100;
// ASCII's printable characters, from the blank to the tilde.
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char delete_char = 0x7f;
constexpr std::size_t error_text_size = 160;

// Times and shares are printed with integers only: exact, and without
// libc's floating-point formatting, whose code would cost memory of its own.

std::uint64_t magnitude(std::int64_t ns)
{
    return ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
}

}  // namespace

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

void print_us(FILE* out, std::int64_t ns)
{
    const std::uint64_t m = magnitude(ns);
    fprintf(out, "%s%" PRIu64 ".%03" PRIu64, ns < 0 ? "-" : "", m / ns_per_us, m % ns_per_us);
}

void print_us_tenths(FILE* out, std::int64_t ns)
{
    const std::uint64_t tenths = (magnitude(ns) + ns_per_tenth_us / 2) / ns_per_tenth_us;
    fprintf(out, "%s%" PRIu64 ".%" PRIu64, ns < 0 && tenths > 0 ? "-" : "", tenths / tenths_per_unit,
            tenths % tenths_per_unit);
}

void print_text(FILE* out, format f, std::string_view text)
{
    const bool json = f == format::json;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (json && (byte == '"' || byte == '\\'))
            fprintf(out, "\\%c", byte);
        else if (byte < first_printable || byte >= delete_char)
            fprintf(out, json ? "\\u%04x" : "\\x%02x", byte);
        else
            putc(byte, out);
    }
}

void print_string(FILE* out, std::string_view text)
{
    putc('"', out);
    print_text(out, format::json, text);
    putc('"', out);
}

void print_letter(FILE* out, format f, int letter)
{
    const char ch = static_cast<char>(letter);
    print_text(out, f, {&ch, 1});
}

void print_course(FILE* out, format f, const course& c)
{
    for (unsigned i = 0; i < c.spans; ++i) {
        print_letter(out, f, c.letters[i]);
        putc(' ', out);
    }
    fputs(end_name(c.end), out);
}

void print_unavailable(FILE* out, format f, const unavailable_reason& why)
{
    char text[error_text_size];
    if (why.error == 0)
        snprintf(text, sizeof text, "%s", why.why);
    else  // only the reader prints; no other thread of ours calls strerror
        snprintf(text, sizeof text, "%s: %s", why.why, strerror(why.error));  // NOLINT(concurrency-mt-unsafe)
    print_text(out, f, text);
}

void print_errno_name(FILE* out, int error)
{
    switch (error) {
    case ENOENT:
        fputs("ENOENT", out);
        break;
    case ESRCH:
        fputs("ESRCH", out);
        break;
    default:
        fprintf(out, "errno %d", error);
    }
}

// Within one turn of the loop the answers' order is noise; equal times keep
// the order of the kinds.
unsigned order_answers(const run_record& run, std::array<unsigned, event_kinds>& order)
{
    unsigned seen = 0;
    for (unsigned e = 0; e < event_kinds; ++e)
        if (run.answers[e].seen)
            order[seen++] = e;
    std::sort(order.begin(), order.begin() + seen, [&run](unsigned a, unsigned b) {
        const std::int64_t x = run.answers[a].at_ns;
        const std::int64_t y = run.answers[b].at_ns;
        return x != y ? x < y : a < b;
    });
    return seen;
}

// First seen first among equals.
unsigned order_courses(const summary& all, std::array<unsigned, max_courses>& order)
{
    for (unsigned k = 0; k < all.course_kinds; ++k)
        order[k] = k;
    // std::sort rather than std::stable_sort, which would allocate.
    std::sort(order.begin(), order.begin() + all.course_kinds, [&all](unsigned a, unsigned b) {
        const std::uint64_t x = all.courses[a].count;
        const std::uint64_t y = all.courses[b].count;
        return x != y ? x > y : a < b;
    });
    return all.course_kinds;
}

bool witness_unavailable(const summary& all, witness w)
{
    return is_unavailable(all.unavailable[static_cast<unsigned>(w)]);
}

bool event_asked(const trace_options& chosen, const event_row& e)
{
    return (chosen.asked & witness_bit(e.who)) != 0;
}

void print_end_times(FILE* out, const summary& all, const char* median_label, const char* p99_label)
{
    fputs(median_label, out);
    print_us_tenths(out, quantile(all.end_times, median));
    fputs(p99_label, out);
    print_us_tenths(out, quantile(all.end_times, p99));
}

void print_length_json(FILE* out, const state_length& l, bool seen)
{
    if (!seen) {
        fputs("null", out);
    } else if (l.measured) {
        fputs("{\"measured_us\": ", out);
        print_us_tenths(out, l.median_ns);
        putc('}', out);
    } else {
        fprintf(out, "{\"estimated_ns\": %" PRId64 ", \"low_ns\": %" PRId64 ", \"high_ns\": %" PRId64 "}",
                l.estimated.ns, l.estimated.low_ns, l.estimated.high_ns);
    }
}

void print_length_text(FILE* out, const state_length& l, bool seen, const char* unseen)
{
    if (!seen) {
        fputs(unseen, out);
    } else if (l.measured) {
        print_us_tenths(out, l.median_ns);
        fputs(" us", out);
    } else {
        fprintf(out, "~%" PRId64 " ns (%" PRId64 "-%" PRId64 ")", l.estimated.ns, l.estimated.low_ns,
                l.estimated.high_ns);
    }
}

void print_error(FILE* out, format f, int error)
{
    char text[error_text_size];
    if (error == too_many_changes)
        snprintf(text, sizeof text, "more than %u state changes", max_changes);
    else  // exitwatch's failure report; only one thread is left to call strerror
        snprintf(text, sizeof text, "pread: %s", strerror(error));  // NOLINT(concurrency-mt-unsafe)
    print_text(out, f, text);
}

void print_run(FILE* out, const trace_options& chosen, unsigned number, const run_record& run, const summary& all)
{
    if (chosen.out == format::json)
        print_run_json(out, chosen, number, run, all);
    else
        print_run_text(out, chosen, number, run, all);
}

void print_summary(FILE* out, const trace_options& chosen, const summary& all, const utsname& host)
{
    if (chosen.out == format::json)
        print_summary_json(out, chosen, all, host);
    else
        print_summary_text(out, chosen, all, host);
}

// NOLINTEND(cert-err33-c)

int flushed(int status)
{
    if (fflush(stdout) != 0)
        fail("write", errno);
    if (ferror(stdout) != 0)  // an earlier write failed; its errno is gone
        fail("write", EIO);
    return status;
}
