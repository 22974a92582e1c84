// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Counts of nanosecond values of either sign, log-linear: 128 exact values,
// then 64 buckets for each power of two from 2^7 up to 2^63 (the magnitude
// of INT64_MIN), so a quantile is within 0.8 %.
#pragma once

#include <array>
#include <cstdint>

inline constexpr unsigned exact_values = 128;
inline constexpr unsigned histogram_buckets = exact_values + 57 * (exact_values / 2);
struct histogram {
    std::array<std::uint64_t, histogram_buckets> below_zero;  // by magnitude
    std::array<std::uint64_t, histogram_buckets> from_zero;
    std::uint64_t total;
};

void add(histogram& h, std::int64_t ns);
// The value of nearest rank for a quantile given in thousandths (500: the
// median), the middle of its bucket. Only for a histogram with a count.
std::int64_t quantile(const histogram& h, unsigned thousandths);
