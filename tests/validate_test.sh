#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The kernel's account (exitwatch-account, as make validate and the
# kernel-check probe take it) on one run of the process ending recorded on
# Linux 6.18 (tests/validate/), as it was and altered: each alteration is a
# disagreement the check must name.
#   validate_test.sh SOURCE_DIR EXITWATCH_ACCOUNT
set -uo pipefail
source_dir=${1:?usage: validate_test.sh SOURCE_DIR EXITWATCH_ACCOUNT}
account=${2:?usage: validate_test.sh SOURCE_DIR EXITWATCH_ACCOUNT}
fixtures=$source_dir/tests/validate
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# what | sed script for the events | sed script for the run | verdict
cases=(
    "the run as recorded|||agreed"
    "an R reading after the last switch||s/\"first_us\": 6.510, \"last_us\": 76.634/\"first_us\": 83.000, \"last_us\": 84.000/|run 1: R read 1.2 us after the task's last switch"
    "an R reading within the switch's microsecond||s/\"first_us\": 6.510, \"last_us\": 76.634/\"first_us\": 82.800, \"last_us\": 84.000/|agreed"
    "readings timed 100 us early: Z before the exit||s/\"release_monotonic_ns\": 1095822563162/\"release_monotonic_ns\": 1095822463162/|run 1: Z read 35.8 us before the task's sched_process_exit"
    "no exit of the task|/sched_process_exit/d||run 1: no sched_process_exit of task 29119"
    "an exit before the release only|s/1095.822578: sched_process_exit/1095.822000: sched_process_exit/||run 1: no sched_process_exit of task 29119"
    "no switch after the exit|/prev_state=Z/d||run 1: no sched_switch of task 29119 after its exit"
    "last switch not as a dead task|s/prev_state=Z/prev_state=S/||run 1: task 29119 last left its processor in S"
    "another task's events|s/pid=29119/pid=29200/g||run 1: no sched_process_exit of task 29119"
    "a run without its release||s/, \"release_monotonic_ns\": [0-9]*//|run 1: unreadable"
    "a run cut off in its spans||s/, \"last_us\": 76.634.*//|run 1: unreadable"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what events runs expected <<<"$c"
    sed -e "${events:-p;d}" "$fixtures/process-events" >"$scratch/events"
    sed -e "${runs:-p;d}" "$fixtures/process-runs" >"$scratch/runs"
    out=$("$account" "$scratch/events" "$scratch/runs")
    if [ "$out" != "$expected" ]; then
        echo "FAIL: $what: '$out' (wanted '$expected')"
        failed=1
    else
        echo "ok: $what"
    fi
done
exit $failed
