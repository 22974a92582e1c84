// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The probe's tracing instance in a test kernel, where it takes the
// kernel's account (account.h) of each trace. Only the probe runs there, so
// the instance is left as it is when the machine powers off.
#pragma once

#include <string>

inline constexpr const char* instance = "/tracing/instances/exitwatch";

// Writes `text` to the file at `path`: "", or why it could not.
std::string write_file(const std::string& path, const char* text);

// Mounts tracefs and makes the instance, filtered to exitwatch-trace's
// tasks, on the mono clock: "" when it is ready, else why it cannot be
// taken, with `no_tracefs` set where the kernel has no tracefs at all (the
// account is then unavailable, not failed).
std::string prepare_instance(bool& no_tracefs);

// The instance's trace, then its per-CPU stats, which say what was lost;
// false, with why, when any cannot be read.
bool read_events(std::string& events, std::string& why);
