// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The trace's one clock.
#pragma once

#include <cstdint>
#include <ctime>

inline constexpr std::int64_t ns_per_us = 1000;
inline constexpr std::int64_t ns_per_second = 1'000'000'000;

// Now on CLOCK_MONOTONIC, in nanoseconds. Served by the vDSO, so the reading
// loop asks the kernel for nothing but the read; CLOCK_MONOTONIC has no way
// to fail on Linux.
inline std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * ns_per_second + now.tv_nsec;
}
