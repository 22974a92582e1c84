// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <bit>
#include <limits>

#include "histogram.h"

namespace {

constexpr unsigned half = exact_values / 2;
constexpr unsigned exact_bits = std::bit_width(exact_values - 1);

unsigned bucket_of(std::uint64_t magnitude)
{
    if (magnitude < exact_values)
        return static_cast<unsigned>(magnitude);
    // The top exact_bits bits of the value pick one of `half` buckets within
    // its power of two.
    const auto shift = static_cast<unsigned>(std::bit_width(magnitude)) - exact_bits;
    return exact_values + (shift - 1) * half + static_cast<unsigned>((magnitude >> shift) - half);
}

// The magnitude in the middle of a bucket; for the buckets of 2^62 and 2^63
// it may lie past what an int64_t holds.
std::uint64_t middle_of(unsigned bucket)
{
    if (bucket < exact_values)
        return bucket;
    const unsigned shift = (bucket - exact_values) / half + 1;
    const std::uint64_t low = std::uint64_t{(bucket - exact_values) % half + half} << shift;
    return low + (std::uint64_t{1} << shift) / 2;
}

constexpr std::uint64_t int64_max = std::numeric_limits<std::int64_t>::max();

// A bucket's middle as a value of its sign, held to what an int64_t holds.
std::int64_t value_of(unsigned bucket, bool negative)
{
    const std::uint64_t m = middle_of(bucket);
    if (!negative)
        return static_cast<std::int64_t>(std::min(m, int64_max));
    if (m > int64_max)
        return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(m);
}

}  // namespace

void add(histogram& h, std::int64_t ns)
{
    if (ns < 0)
        ++h.below_zero[bucket_of(0 - static_cast<std::uint64_t>(ns))];
    else
        ++h.from_zero[bucket_of(static_cast<std::uint64_t>(ns))];
    ++h.total;
}

std::int64_t quantile(const histogram& h, unsigned thousandths)
{
    constexpr std::uint64_t whole = 1000;
    const std::uint64_t rank = (h.total * thousandths + whole - 1) / whole;
    std::uint64_t seen = 0;
    // From the most negative value up.
    for (unsigned b = histogram_buckets; b-- > 0;) {
        seen += h.below_zero[b];
        if (seen >= rank && h.below_zero[b] > 0)
            return value_of(b, true);
    }
    for (unsigned b = 0; b < histogram_buckets; ++b) {
        seen += h.from_zero[b];
        if (seen >= rank && h.from_zero[b] > 0)
            return value_of(b, false);
    }
    return 0;
}
