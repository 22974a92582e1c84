// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// What one run of exitwatch-trace keeps: each change of the watched task's
// state letter, timed from the moment the task was let go, how the run
// ended, and the witnesses' answers.
#pragma once

#include <array>
#include <cstdint>

#include "model.h"

inline constexpr unsigned max_runs = 100000;
// Changes of the state letter a run may show; one more ends it as an error.
inline constexpr unsigned max_changes = 64;
// A run's spans: one more than its changes, and the span of the reading that
// crossed the limit, which is kept as well.
inline constexpr unsigned max_spans = max_changes + 2;
inline constexpr std::int64_t timeout_ns = std::int64_t{5} * 1'000'000'000;

// Consecutive readings that showed one state letter. Times are nanoseconds
// from the release, negative before it; a reading's time is when its read
// returned. Its last reading started after last_started_ns: when the reading
// before it returned (for the run's first, when it was asked for), so that
// both ends of every reading are known.
struct state_span {
    int letter;
    std::uint64_t reads;
    std::int64_t first_ns;
    std::int64_t last_ns;
    std::int64_t last_started_ns;
};

enum class run_end { vanished, error, timeout };

// The error of a run whose state letter changed more than max_changes times.
inline constexpr int too_many_changes = -1;

struct run_record {
    watched_task task;
    std::int64_t release_monotonic_ns;
    witness_answers answers;
    std::array<state_span, max_spans> states;
    unsigned spans;
    run_end end;
    std::int64_t end_ns;  // the reading that ended the run
    int error;            // of an error run: the error number of the failure
                          // report "pread", or too_many_changes
};
