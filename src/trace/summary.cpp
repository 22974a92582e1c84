// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "summary.h"

namespace {

// The value passed to quantile wherever a median of a histogram is read.
constexpr unsigned median = 500;

// Two runs share a course only when they ended the same way and showed the same letters in the
// same order. The span counts are compared first, so the letter loop reads only spans the run
// filled.
bool same_course(const course& c, const run_record& run)
{
    if (c.end != run.end || c.spans != run.spans)
        return false;
    for (unsigned i = 0; i < run.spans; ++i)
        if (c.letters[i] != run.states[i].letter)
            return false;
    return true;
}

// Only the run's first span of `letter` counts, hence the return after it; a run that never shows
// the letter adds nothing. A span read once has no length to measure and only counts as single,
// while a span read first at 1000 ns and last at 4000 ns adds 3000 to lengths.
void tally_state(state_tally& t, const run_record& run, int letter)
{
    for (unsigned i = 0; i < run.spans; ++i) {
        const state_span& s = run.states[i];
        if (s.letter != letter)
            continue;
        if (s.reads == 1) {
            ++t.single;
        } else {
            ++t.several;
            add(t.lengths, s.last_ns - s.first_ns);
        }
        return;
    }
}

}  // namespace

void tally(summary& all, const run_record& run)
{
    ++all.runs;
    for (unsigned e = 0; e < event_kinds; ++e) {
        const witness_answer& a = run.answers[e];
        if (!a.seen)
            continue;
        ++all.events[e].runs;
        add(all.events[e].from_release, a.at_ns);
        add(all.events[e].from_end, a.at_ns - run.end_ns);
    }
    // These count runs, not spans: a run showing Z in two separate spans still adds one to z_seen.
    bool x_seen = false;
    bool z_seen = false;
    for (unsigned i = 0; i < run.spans; ++i) {
        x_seen = x_seen || run.states[i].letter == 'X';
        z_seen = z_seen || run.states[i].letter == 'Z';
    }
    all.x_seen += x_seen ? 1 : 0;
    all.z_seen += z_seen ? 1 : 0;
    add(all.end_times, run.end_ns);
    tally_state(all.zombie, run, 'Z');
    tally_state(all.dead, run, 'X');
    if (run.spans > 0) {
        const state_span& last = run.states[run.spans - 1];
        // The last span's final reading, from its start to its end, is the time one reading took
        // at the end; a run with no span adds nothing.
        add(all.end_readings, last.last_ns - last.last_started_ns);
    }

    // A run joins the first kept course it matches. Once max_courses distinct courses are kept, a
    // run of any new course only adds to other_courses.
    for (unsigned k = 0; k < all.course_kinds; ++k) {
        if (same_course(all.courses[k], run)) {
            ++all.courses[k].count;
            return;
        }
    }
    if (all.course_kinds == max_courses) {
        ++all.other_courses;
        return;
    }
    course& c = all.courses[all.course_kinds++];
    for (unsigned i = 0; i < run.spans; ++i)
        c.letters[i] = static_cast<unsigned char>(run.states[i].letter);
    c.spans = run.spans;
    c.end = run.end;
    c.count = 1;
}

std::int64_t end_reading_ns(const summary& all)
{
    return all.end_readings.total > 0 ? quantile(all.end_readings, median) : 0;
}

// The measured median is used only when more runs saw the letter on several readings than on one;
// otherwise the length is estimated from the share and the time of one reading at the end, and the
// measured value stays 0.
state_length length_of(const state_tally& t, const share_interval& seen, std::int64_t reading_ns)
{
    if (t.several > t.single)
        return {true, quantile(t.lengths, median), {}};
    return {false, 0, estimated_length(seen, reading_ns)};
}
