// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "estimate.h"

#include <cmath>

namespace {

// The normal distribution's 97.5th percentile.
constexpr double z = 1.959963984540054;
constexpr double thousand = whole_share;
constexpr int newton_steps = 100;

// A square root by Newton's method, so that the program needs no libm.
double root(double v)
{
    if (v <= 0)
        return 0;
    double r = v > 1 ? v : 1;
    for (int i = 0; i < newton_steps; ++i) {
        const double next = 0.5 * (r + v / r);
        if (next == r)
            break;
        r = next;
    }
    return r;
}

unsigned thousandths(double fraction)
{
    if (fraction <= 0)
        return 0;
    if (fraction >= 1)
        return whole_share;
    // Half up, and never negative here.
    return static_cast<unsigned>(std::floor(fraction * thousand + 0.5));  // NOLINT(readability-magic-numbers)
}

}  // namespace

share_interval wilson(std::uint64_t seen, std::uint64_t runs)
{
    if (runs == 0)
        return {0, 0, whole_share};
    const auto n = static_cast<double>(runs);
    const double p = static_cast<double>(seen) / n;
    const double centre = p + z * z / (2 * n);
    const double spread = z * root(p * (1 - p) / n + z * z / (4 * n * n));
    const double scale = 1 + z * z / n;
    // Rounded from the exact count, not from the rounded share.
    const auto share = static_cast<unsigned>((seen * whole_share * 2 + runs) / (runs * 2));
    return {share, thousandths((centre - spread) / scale), thousandths((centre + spread) / scale)};
}

length_interval estimated_length(const share_interval& seen, std::int64_t reading_ns)
{
    const auto of = [reading_ns](unsigned thousandths_seen) {
        constexpr std::int64_t whole = whole_share;
        return (reading_ns * static_cast<std::int64_t>(thousandths_seen) + whole / 2) / whole;
    };
    return {of(seen.share), of(seen.low), of(seen.high)};
}
