// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// --table's arithmetic against known values: the Wilson 95% interval of a
// share (the values kernel-check's tables print for the same counts), and
// the length a share implies for a state shorter than one reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "estimate.h"

namespace {

struct Share {
    const char* name;
    std::uint64_t seen;
    std::uint64_t runs;
    share_interval expected;  // thousandths
};

void PrintTo(const Share& s, std::ostream* os)
{
    *os << s.name;
}

const Share shares[] = {
    {"none_of_200", 0, 200, {0, 0, 19}},      {"one_of_200", 1, 200, {5, 1, 28}},
    {"all_of_10", 10, 10, {1000, 722, 1000}}, {"three_of_10", 3, 10, {300, 108, 603}},
    {"one_of_10", 1, 10, {100, 18, 404}},     {"half_of_300", 150, 300, {500, 444, 556}},
    {"no_runs", 0, 0, {0, 0, 1000}},
};

class Wilson : public testing::TestWithParam<Share> {};

TEST_P(Wilson, ShareAndInterval)
{
    const Share& s = GetParam();
    const share_interval got = wilson(s.seen, s.runs);
    EXPECT_EQ(got.share, s.expected.share);
    EXPECT_EQ(got.low, s.expected.low);
    EXPECT_EQ(got.high, s.expected.high);
}

INSTANTIATE_TEST_SUITE_P(Estimate, Wilson, testing::ValuesIn(shares),
                         [](const testing::TestParamInfo<Share>& param) { return std::string(param.param.name); });

// Share times the reading, each bound carried through, rounded half up.
TEST(EstimatedLength, ShareTimesOneReading)
{
    const length_interval l = estimated_length({123, 91, 165}, 3312);
    EXPECT_EQ(l.ns, 407);
    EXPECT_EQ(l.low_ns, 301);
    EXPECT_EQ(l.high_ns, 546);
    const length_interval none = estimated_length({0, 0, 19}, 2000);
    EXPECT_EQ(none.ns, 0);
    EXPECT_EQ(none.high_ns, 38);
    const length_interval all = estimated_length({1000, 722, 1000}, 2500);
    EXPECT_EQ(all.ns, 2500);
    EXPECT_EQ(all.low_ns, 1805);
}

}  // namespace
