# shellcheck shell=bash disable=SC2154 # work: set by kernel-check/kernel-check, which sources this
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by kernel-check/kernel-check: each row's records (summarise.awk's) go
# to $work/records, and the rows that failed, and the charts not drawn, are
# said again at the end, each row with its lines of the tables and its
# console log: in a table of some 450 lines, or a CI log, they are easy to
# miss. Needs $work.
failures=()

# Summarises one row from its log (none for a kernel never booted), with the
# summariser's other variables given as awk's -v options.
row_records() {  # name where log awk-options...
    local name=$1 where=$2 log=$3 records rc=0
    shift 3
    records=$(awk -v name="$name" -v where="$where" "$@" -f kernel-check/summarise.awk "${log:-/dev/null}") || rc=$?
    printf '%s\n' "$records" >>"$work/records"
    # With the kernel's accounts that did not agree in all, and what their
    # events held: a CI log is all that is left of a guest.
    [ $rc = 0 ] || failures+=("$name ($where)${log:+, console log $log}:"$'\n'"$(
        sed -n 's/^\(row\|tracerow\|endingrow\)\t/    /p' <<<"$records" | tr '\t' ' '
        [ -n "$log" ] && [ -r "$log" ] && tr -d '\r' <"$log" | grep -a -o '@@ account .*' |
            grep -av ' agreed \([0-9]*\) checked \1$' | sed 's/^/    /')")
}

# Says on standard error what failed, if anything; fails when anything did.
report_failures() {
    [ ${#failures[@]} = 0 ] && return
    { echo "kernel-check failed in:"; printf '%s\n' "${failures[@]}"; } >&2
    return 1
}
