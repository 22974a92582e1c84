# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by scripts/bench and tests/cost.sh: the two measurements of a whole run.
# exitwatch's own status (1 when the task vanished) is a verdict, not a failure.

# Instructions of a whole run of $1, counted by callgrind.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/^==[0-9]*== Collected : //p'
}

# Peak resident set of a run of the command "$@", in KiB. Measured by
# /usr/bin/time: a posix_spawn child's ru_maxrss would carry its parent's
# over the exec.
peak_kib() {
    local out
    out=$(mktemp)
    /usr/bin/time -f %M -o "$out" "$@" >/dev/null 2>&1
    tail -n 1 "$out"
    rm -f "$out"
}
