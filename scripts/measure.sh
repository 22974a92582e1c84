# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by scripts/bench and tests/cost.sh: the measurements of a run, each
# of which prints nothing and fails when it got no figure, so that a missing
# measurement can never pass for a cheap one.
# exitwatch's own status (1 when the task vanished) is a verdict, not a failure.

# Whether $1 is a whole number above zero.
positive() {
    [[ $1 =~ ^[0-9]+$ ]] && [[ ! $1 =~ ^0+$ ]]
}

# Instructions of a whole run of $1, counted by callgrind. valgrind's status
# is the program's, so the count itself says whether it worked.
instructions() {
    local count
    count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
            sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p')
    positive "$count" || { echo "measure: callgrind counted no instructions for $1" >&2; return 1; }
    echo "$count"
}

# Peak resident set of a run of the command "$@", in KiB. Measured by
# /usr/bin/time: a posix_spawn child's ru_maxrss would carry its parent's
# over the exec. A command that could not be run (126, 127) or was killed by
# a signal measured only time's own child, not the program.
peak_kib() {
    local out status kib
    out=$(mktemp)
    /usr/bin/time -f '%x %M' -o "$out" "$@" >/dev/null 2>&1
    read -r status kib < <(tail -n 1 "$out")
    if grep -q 'terminated by signal' "$out" || [ "$status" = 126 ] || [ "$status" = 127 ] || ! positive "$kib"; then
        rm -f "$out"
        echo "measure: no peak resident set for $*" >&2
        return 1
    fi
    rm -f "$out"
    echo "$kib"
}

# exitwatch-trace's median time of one reading over 50 runs, in ns, from its
# JSON summary: only from a run that exited 0.
trace_read_ns() {
    local out ns
    out=$("$1" -n 50 --json) || { echo "measure: $1 -n 50 --json failed" >&2; return 1; }
    ns=$(tail -n 1 <<<"$out" | sed -n 's/.*"read_ns": {"median": \([0-9]*\)}}}$/\1/p')
    positive "$ns" || { echo "measure: $1 printed no read_ns" >&2; return 1; }
    echo "$ns"
}

# $1 / $2 to three places; fails, saying so, unless both are figures above 0.
ratio() {
    [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]] && [[ $2 =~ ^[0-9]+(\.[0-9]+)?$ ]] &&
        awk -v a="$1" -v b="$2" 'BEGIN { if (a <= 0 || b <= 0) exit 1; printf "%.3f\n", a / b }' ||
        { echo "measure: no ratio of '$1' to '$2'" >&2; return 1; }
}

# Whether the figure $1 is at most $2.
at_most() {
    awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'
}
