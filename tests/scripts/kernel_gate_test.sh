#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-check's gate, with shell scripts standing in for the probes: run
# two at a time, no probe's traces overlap anything else the probes do,
# while their runs before the gate do overlap; a probe that does not reach
# its gate, or its end, in time is stopped with what it started, and
# reported as 124; a probe's own status comes back.
#   kernel_gate_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: kernel_gate_test.sh SOURCE_DIR}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
limit=20
slots=2
source kernel-check/gate.sh

fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# A stand-in probe: its exitwatch runs take $2 s, then it waits at the gate,
# then its traces take $3 s; it notes when each phase began and ended.
cat >"$work/probe" <<'EOF'
#!/bin/bash
now() { date +%s.%N; }
name=$1 runs=$2 traces=$3 notes=$4
# What it starts, as the probe starts exitwatch-trace: it ends it itself
# where it ends by itself.
sleep 60 >/dev/null 2>&1 &
child=$!
echo $child >"$notes.child"
began=$(now)
sleep "$runs"
echo "$name runs $began $(now)" >>"$notes"
echo "@@ gate"
read -r line
[ "$line" = go ] || { echo "the gate said '$line'"; kill $child; exit 9; }
began=$(now)
sleep "$traces"
echo "$name traces $began $(now)" >>"$notes"
kill $child
echo "@@ done"
EOF
chmod +x "$work/probe"

# One job as kernel-check starts it: the probe under the gate, its status
# left beside its log.
job() {  # name runs traces
    local rc=0
    gated "$work/$1.log" "$work/probe" "$1" "$2" "$3" "$work/notes" >/dev/null || rc=$?
    echo "$rc" >"$work/$1.status"
}

# Each job's log holds a gate line from an earlier check, which must not be
# taken for this one's.
for name in a b c d e f; do
    echo '@@ gate' >"$work/$name.log"
done
# Six probes: the traces of each overlap no other phase of any probe; the
# runs before the gate overlap, never more than two at once.
: >"$work/notes"
for name in a b c d e f; do
    start job "$name" 0.6 0.3
done
wait
for name in a b c d e f; do
    [ "$(cat "$work/$name.status" 2>/dev/null)" = 0 ] || fail "$name: status $(cat "$work/$name.status" 2>/dev/null)"
    grep -q '^@@ done' "$work/$name.log" || fail "$name: no end in its log: $(cat "$work/$name.log")"
done
[ "$(wc -l <"$work/notes")" = 12 ] || fail "twelve phases noted: $(cat "$work/notes")"
report=$(awk '
    { name[NR] = $1; kind[NR] = $2; from[NR] = $3; to[NR] = $4 }
    END {
        for (i = 1; i <= NR; ++i)
            for (j = i + 1; j <= NR; ++j)
                if (from[i] < to[j] && from[j] < to[i]) {
                    if (kind[i] == "traces" || kind[j] == "traces")
                        printf "%s %s overlaps %s %s\n", name[i], kind[i], name[j], kind[j]
                    else
                        ++overlapping
                }
        # No more than two at once: a probe only starts once another ended.
        for (i = 1; i <= NR; ++i) {
            at = 0
            for (j = 1; j <= NR; ++j)
                if (from[j] <= from[i] && from[i] < to[j])
                    ++at
            if (at > 2)
                printf "%d phases at once when %s %s began\n", at, name[i], kind[i]
        }
        if (overlapping == 0)
            print "no runs before a gate overlapped"
    }' "$work/notes")
[ -z "$report" ] || fail "$report"

# What comes back from a probe that fails, or that takes too long.
limit=2
check_status() {  # case expected-status most-seconds runs traces
    local began=$SECONDS rc=0
    gated "$work/$1.log" "$work/probe" "$1" "$4" "$5" "$work/notes-$1" >/dev/null || rc=$?
    [ "$rc" = "$2" ] || fail "$1: status $rc, not $2"
    [ $((SECONDS - began)) -le "$3" ] || fail "$1: took $((SECONDS - began)) s"
    ! pgrep -f "$work/probe $1 " >/dev/null || fail "$1: the probe is still running"
    alive "$(cat "$work/notes-$1.child")" && fail "$1: what the probe started is still running"
    return 0
}
# Whether process $1 runs (a zombie does not).
alive() {
    local stat
    for _ in 1 2 3 4 5; do
        stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
        [[ $stat =~ \)\ Z\  ]] && return 1
        sleep 0.2
    done
    return 0
}
check_status no_gate_in_time 124 4 30 0
check_status no_end_in_time 124 6 0 30
sed -i 's/^sleep "\$runs"$/sleep "$runs"; [ "$name" != fails_first ] || { kill $child; exit 3; }/' "$work/probe"
check_status fails_first 3 1 0 0
# The gate's lock is free again: a probe after them runs through.
check_status after_them 0 2 0 0

[ $failed = 0 ] && echo "kernel gate: all cases passed"
exit $failed
