// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The failure report both programs make when a step fails.
#pragma once

// Prints "label: <text of errnum>" on standard error and exits with status 1.
// errnum is passed explicitly because the pthread calls return their error
// instead of setting errno.
[[noreturn]] void fail(const char* label, int errnum);
