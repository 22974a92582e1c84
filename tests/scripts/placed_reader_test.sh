#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The bench's placed reader, as the bench and catch-steps run it: every step
# gives a run line a run and says where its threads ran; where it cannot
# place them, or is asked for a step it has not, it fails and says why.
#   placed_reader_test.sh PLACED_READER
set -uo pipefail
reader=${1:?usage: placed_reader_test.sh PLACED_READER}
failed=0
steps=$("$reader" --steps | wc -l)
first=$(awk '/^Cpus_allowed_list:/ { split($2, f, /[-,]/); print f[1] }' /proc/self/status)

run_line='^\{"run": [0-9]+, "tid": [0-9]+, "release_monotonic_ns": [0-9]+, "states": \[\{"state": "[A-Z]", .*\], "end": "vanished", "end_us": [0-9]+\.[0-9]{3}\}$'
# what | command | status | the last line (a pattern)
cases=(
    "the placed reader|$reader 5 0|0|placed: steps 0, reader on $first, watched thread on others, releaser anywhere \(beside the reader in [0-5] runs\); 0 of 5 runs elsewhere"
    "every step up to the last|$reader 5 $((steps - 1))|0|placed: steps $((steps - 1)), reader on $first, watched thread on others, releaser on others \(beside the reader in 0 runs\); 0 of 5 runs elsewhere"
    "a list of steps|$reader 5 0-3,6-8|0|placed: steps 0-3,6-8, reader on $first, .*; 0 of 5 runs elsewhere"
    "the reader on another processor|env READER_CPU=1 $reader 5 8|0|placed: steps 8, reader on 1, .*; 0 of 5 runs elsewhere"
    "one processor: nothing to place|taskset --cpu-list $first $reader 5 0|1|placed_reader: placing the threads: two processors are needed: Invalid argument"
    "a processor it may not use|env READER_CPU=4095 $reader 5 0|1|placed_reader: placing the threads: two processors are needed: Invalid argument"
    "a step it has not|$reader 5 $steps|2|usage: placed_reader .*"
    "a list backwards|$reader 5 3-1|2|usage: placed_reader .*"
    "a list with a word|$reader 5 0,x|2|usage: placed_reader .*"
    "no runs|$reader 0 0|2|usage: placed_reader .*"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what command status expected <<<"$c"
    out=$($command 2>&1)
    rc=$?
    last=$(tail -n 1 <<<"$out")
    lines_ok=1
    if [ "$status" = 0 ]; then
        # Every line but the last is a run, five in all.
        [ "$(head -n -1 <<<"$out" | grep -cE "$run_line")" = 5 ] && [ "$(wc -l <<<"$out")" = 6 ] || lines_ok=
    fi
    if [ "$rc" != "$status" ] || ! [[ $last =~ ^${expected}$ ]] || [ -z "$lines_ok" ]; then
        echo "FAIL: $what: status $rc (wanted $status), output:"
        # shellcheck disable=SC2001 # every line indented
        sed 's/^/  /' <<<"$out" | head -n 8
        failed=1
    else
        echo "ok: $what"
    fi
done
exit $failed
