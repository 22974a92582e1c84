// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// What all of a trace's runs add up to.
#pragma once

#include <array>
#include <cstdint>

#include "estimate.h"
#include "histogram.h"
#include "model.h"
#include "record.h"

// A course: the state letters of a run in order, then how it ended.
struct course {
    std::array<unsigned char, max_spans> letters;
    unsigned spans;
    run_end end;
    std::uint64_t count;
};

// Distinct courses kept; runs of any further course count as "other".
inline constexpr unsigned max_courses = 128;

// A witness event over all runs: the runs that saw it, and its times from
// the release and from the end the stat file showed.
struct event_tally {
    std::uint64_t runs;
    histogram from_release;
    histogram from_end;
};

// A state letter over all runs, where a run may show it on one reading or
// on several: the runs that showed it on one reading only, those that
// showed it on more, and how long it lasted in these, from its first
// reading to its last (a run's first span of the letter).
struct state_tally {
    std::uint64_t single;
    std::uint64_t several;
    histogram lengths;
};

struct summary {
    std::array<event_tally, event_kinds> events;
    // Of a witness that cannot be asked: why.
    std::array<unavailable_reason, witness_kinds> unavailable;
    // Of an ending the machine does not allow, which ran no run: why.
    unavailable_reason ending_unavailable;
    std::uint64_t runs;
    std::uint64_t x_seen;
    std::uint64_t z_seen;
    std::array<course, max_courses> courses;
    unsigned course_kinds;
    std::uint64_t other_courses;
    histogram end_times;
    histogram read_times;  // the time of one reading, back to back
    state_tally zombie;
    state_tally dead;
    // The time of each run's last reading that showed a letter: one reading
    // at the end.
    histogram end_readings;
};

void tally(summary& all, const run_record& run);

// The median time of one reading at the end; 0 without a run.
std::int64_t end_reading_ns(const summary& all);
// How long a letter lasted (measured, or estimated from `seen`, its share
// with its interval, and the reading at the end).
state_length length_of(const state_tally& t, const share_interval& seen, std::int64_t reading_ns);
