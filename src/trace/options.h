// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace's command line.
#pragma once

#include "model.h"

enum class format : unsigned char { text, json };

struct trace_options {
    unsigned runs = 1;
    ending how = ending::thread;
    // --ending or --witness was given: runs and summary say which ending.
    bool ending_named = false;
    unsigned asked = 0;  // the witnesses named, as a set
    format out = format::text;
    // --table: every ending, plain and with each set of witnesses, then the
    // tables of what they showed.
    bool table = false;
};

// The runs of each of --table's traces when -n does not say.
inline constexpr unsigned table_runs = 300;

inline constexpr int usage_status = 2;

// The options of `argv`. Prints the help or the version and exits with 0
// when asked for them; on bad usage says what was wrong and exits with
// usage_status.
trace_options parse_options(int argc, char** argv);
