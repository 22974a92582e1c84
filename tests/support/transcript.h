// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The rules every transcript of a real run keeps, whichever verdict it has.
#pragma once

#include <string>

#include "harness.h"

// Checks `run` (gtest expectations) against every rule of the report lines,
// with the status file on descriptor `fd`. Returns its course in words:
// "R then vanished", "vanished at the first read", "R then R then X".
std::string check_transcript(const Outcome& run, int fd);
