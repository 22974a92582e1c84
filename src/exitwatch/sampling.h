// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch's sampling of the observed thread's status file until the verdict.
#pragma once

#include <span>

#include "status_file.h"

inline constexpr unsigned pause_microseconds = 100000;

// Reads `fd` at offset 0 every pause_microseconds and prints a sample report
// for each reading. Returns once a reading shows X and the termination report
// is printed; every other outcome ends the process.
void sample_status(int fd, std::span<char, read_size> buffer);
