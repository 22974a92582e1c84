// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace's histogram over the whole range of values add() takes:
// every value lands in a bucket of its own array (in the sanitizer builds,
// with the standard library's bounds checks, a write past the end aborts),
// and each quantile comes back with its sign, within 0.8 % of the value, and
// within int64_t.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "histogram.h"

namespace {

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

// Large, so on the heap rather than on the test's stack.
std::unique_ptr<histogram> histogram_of(const std::vector<std::int64_t>& values)
{
    auto h = std::make_unique<histogram>();
    for (const std::int64_t v : values)
        add(*h, v);
    return h;
}

struct Exact {
    const char* name;
    std::vector<std::int64_t> values;
    unsigned thousandths;
    std::int64_t quantile;
};

const Exact exact_cases[] = {
    {"zero", {0}, 500, 0},
    {"minus_one", {-1}, 500, -1},
    {"last_exact", {127}, 500, 127},
    {"last_exact_below_zero", {-127}, 500, -127},
    {"the_most_negative", {lowest}, 500, lowest},
    {"the_most_negative_twice", {lowest, lowest}, 990, lowest},
    {"median_of_both_extremes_and_zero", {lowest, 0, highest}, 500, 0},
    {"lowest_of_both_extremes", {highest, lowest}, 1, lowest},
    {"median_of_signs", {-5, 3, 7}, 500, 3},
    {"negative_median", {-100, -5, 7}, 500, -5},
};

// Named in the test's name and in what ctest lists, never by its bytes.
void PrintTo(const Exact& c, std::ostream* os)
{
    *os << c.name;
}

class HistogramExact : public testing::TestWithParam<Exact> {};

TEST_P(HistogramExact, Quantile)
{
    const Exact& c = GetParam();
    const auto h = histogram_of(c.values);
    EXPECT_EQ(h->total, c.values.size());
    EXPECT_EQ(quantile(*h, c.thousandths), c.quantile);
}

INSTANTIATE_TEST_SUITE_P(Trace, HistogramExact, testing::ValuesIn(exact_cases),
                         [](const testing::TestParamInfo<Exact>& param) { return std::string(param.param.name); });

// Each side of every power of two, of both signs, up to the extremes: a
// one-value histogram gives back that value within 0.8 %, of its own sign.
TEST(Histogram, EveryPowerOfTwoWithinItsBucket)
{
    std::vector<std::int64_t> values = {highest, lowest, lowest + 1};
    for (unsigned bit = 7; bit < 63; ++bit) {
        const std::int64_t power = std::int64_t{1} << bit;
        for (const std::int64_t v : {power - 1, power, power + 1})
            values.insert(values.end(), {v, -v});
    }
    for (const std::int64_t v : values) {
        const auto h = histogram_of({v});
        const std::int64_t q = quantile(*h, 500);
        SCOPED_TRACE(v);
        EXPECT_EQ(q < 0, v < 0);
        const long double error = static_cast<long double>(q) - static_cast<long double>(v);
        EXPECT_LE(error < 0 ? -error : error, static_cast<long double>(v < 0 ? -(v + 1) : v) * 0.008L + 1);
    }
}

}  // namespace
