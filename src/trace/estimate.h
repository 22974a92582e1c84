// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// What a count of runs can say: a share with its Wilson 95% interval, and
// the length of a state shorter than one reading, estimated from how often
// a reading lands on it. Integers out, so that printing them needs no
// floating-point formatting.
#pragma once

#include <cstdint>

inline constexpr unsigned whole_share = 1000;

// A share and its Wilson 95% interval, each in thousandths (0 to
// whole_share), rounded half up.
struct share_interval {
    unsigned share;
    unsigned low;
    unsigned high;
};
share_interval wilson(std::uint64_t seen, std::uint64_t runs);

// A state that lasts less than one reading is caught by a reading as often
// as it lasts against the reading's time: its length is about its share
// times that time, and the share's interval carries through. Nanoseconds.
struct length_interval {
    std::int64_t ns;
    std::int64_t low_ns;
    std::int64_t high_ns;
};
length_interval estimated_length(const share_interval& seen, std::int64_t reading_ns);

// How long a state letter lasted: measured, where most runs that showed it
// showed it on more than one reading, else estimated from its share.
struct state_length {
    bool measured;
    std::int64_t median_ns;     // measured
    length_interval estimated;  // estimated
};
