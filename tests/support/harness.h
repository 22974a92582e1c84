// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Runs the built exitwatch as a user would and collects all it produced.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Launch {
    std::string program;            // default: the exitwatch under test
    std::vector<std::string> args;  // after argv[0]
    std::vector<std::string> env;   // NAME=value, added to ours
    bool preload = false;           // load the fault library
    bool close_stdin = false;
};

struct Outcome {
    pid_t pid = 0;
    std::string out;
    std::string err;
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;        // the ending signal, or 0
    double seconds = 0;
    long max_rss_kib = 0;
};

Outcome launch(const Launch& how);

// `text` with every {P} replaced by `pid` and every {T} by `tid`.
std::string expand(std::string text, pid_t pid, const std::string& tid);

// The number after "TTID=" in the creation report, or "" when there is none.
std::string observed_tid_of(const std::string& out);

// A scratch file path unique to this test process.
std::string scratch_path(const char* name);
std::string slurp(const std::string& path);

// Runs `program` with `args` in a new PID namespace that keeps the old /proc
// (unshare, as root), as the process id of a parked helper process whose
// first thread has the next id: the status path made of the program's own ids
// then names the helper's thread. `helper` is set to the helper's process id;
// `skip` says why, when the machine does not allow it.
Outcome launch_beside_helper(const std::string& program, std::vector<std::string> args, pid_t& helper,
                             std::string& skip);
