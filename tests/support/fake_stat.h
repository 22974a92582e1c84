// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The stat line that the fault library serves for a one-letter read script.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view fake_stat_head = "4242 (exitwatch) ";
inline constexpr std::string_view fake_stat_tail = " 1 4241 4241 0 -1 4194624 0 0 0 0 0 0 0 0 20 0 2 0\n";

inline std::string fake_stat_line(char state)
{
    std::string line(fake_stat_head);
    line += state;
    line += fake_stat_tail;
    return line;
}
