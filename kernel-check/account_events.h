// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// A tracefs instance's trace and per-CPU stats, read into what the kernel's
// account (account.h) judges the runs by.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct task_event {
    std::int64_t ns;  // on the mono clock, to the microsecond tracefs prints
    bool exit;        // sched_process_exit, else sched_switch
    int cpu;
    std::string state;  // a switch's prev_state
};

struct kernel_events {
    std::map<int, std::vector<task_event>> tasks;  // by pid (tid), in time order
    std::uint64_t exits = 0;                       // in all, of any task
    std::uint64_t switches = 0;
    // Summed over the per-CPU stats, of which there were `cpus`.
    unsigned cpus = 0;
    std::uint64_t overrun = 0;
    std::uint64_t commit_overrun = 0;
    std::uint64_t dropped = 0;
    unsigned lost_lines = 0;  // "CPU:1 [LOST 12 EVENTS]" in the trace itself
};

kernel_events read_events(std::string_view text);

// Why no run can be judged by these events ("events lost: ..."), or "".
std::string events_unusable(const kernel_events& events);

// The lines of `text`, one at a time.
bool next_line(std::string_view& text, std::string_view& line);

// A decimal number with up to `places` places after its point, as a whole
// number of its 10^-places units ("12.345", 3: 12345); false on anything
// else.
bool fixed_point(std::string_view text, unsigned places, std::int64_t& value);

// A whole number of zero or more, or -1.
int whole_number(std::string_view text);
