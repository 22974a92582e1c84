#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The kernel's account (exitwatch-account, as make validate and the
# kernel-check probe take it) on one run of the process ending, asking
# pidfd, kill and path, recorded on Linux 6.18 (tests/data/validate/: the events
# cut to the run's time, then the instance's per-CPU stats), as it was and
# altered: each alteration is a disagreement the check must name.
#   validate_test.sh SOURCE_DIR EXITWATCH_ACCOUNT
set -uo pipefail
source_dir=${1:?usage: validate_test.sh SOURCE_DIR EXITWATCH_ACCOUNT}
account=${2:?usage: validate_test.sh SOURCE_DIR EXITWATCH_ACCOUNT}
fixtures=$source_dir/tests/data/validate
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# The run's task exited at +42.827 us (802.446288) and last left its
# processor as a zombie at +474.827 us (802.446720); it was read R until
# +462.828 us and Z from +471.464 us, its stat file ended at +1608.984 us.
R='"state": "R", "reads": 37, "first_us": 3.927, "last_us": 462.828, "last_started_us": 454.893'
Z='"state": "Z", "reads": 165, "first_us": 471.464, "last_us": 1591.711, "last_started_us": 1585.039'
# what | sed script for the events | sed script for the run | verdict
# shellcheck disable=SC2034 # read by check, through its name
cases=(
    "the run as recorded|||agreed"
    "the zombie read as R from start to end, no Z||s/$R}, {$Z/\"state\": \"R\", \"reads\": 202, \"first_us\": 3.927, \"last_us\": 1591.711, \"last_started_us\": 1585.039/|run 1: R read 1110.2 us after the task's last switch"
    "R until +900 us, Z after||s/$R}, {$Z/\"state\": \"R\", \"reads\": 100, \"first_us\": 3.927, \"last_us\": 900.000, \"last_started_us\": 895.000}, {\"state\": \"Z\", \"reads\": 65, \"first_us\": 905.000, \"last_us\": 1591.711, \"last_started_us\": 1585.039/|run 1: R read 420.2 us after the task's last switch"
    "an R span that straddles the last switch||s/\"last_us\": 462.828, \"last_started_us\": 454.893/\"last_us\": 478.000, \"last_started_us\": 476.000/|run 1: R read 1.2 us after the task's last switch"
    "an R reading within the switch's microsecond||s/\"last_us\": 462.828, \"last_started_us\": 454.893/\"last_us\": 478.000, \"last_started_us\": 475.800/|agreed"
    "one R reading after the last switch||s/}], \"end\"/}, {\"state\": \"R\", \"reads\": 1, \"first_us\": 1600.000, \"last_us\": 1600.000, \"last_started_us\": 1591.711}], \"end\"/|run 1: R read 1116.9 us after the task's last switch"
    "a Z before the exit event||s/\"first_us\": 471.464/\"first_us\": 40.000/;s/\"first_us\": 3.927, \"last_us\": 462.828, \"last_started_us\": 454.893/\"first_us\": 3.927, \"last_us\": 30.000, \"last_started_us\": 25.000/|run 1: Z read 2.8 us before the task's sched_process_exit"
    "readings timed 450 us early: Z before the exit||s/\"release_monotonic_ns\": 802446245173/\"release_monotonic_ns\": 802445795173/|run 1: Z read 21.4 us before the task's sched_process_exit"
    "readings timed 30 us late: R after the last switch||s/\"release_monotonic_ns\": 802446245173/\"release_monotonic_ns\": 802446275173/|run 1: R read 10.1 us after the task's last switch"
    "a witness's answer before the exit event||s/\"event\": \"in\", \"at_us\": 473.138/\"event\": \"in\", \"at_us\": 30.000/|run 1: pidfd in 12.8 us before the task's sched_process_exit"
    "the stat file's end before the exit event||s/\"states\": .*\"end\": \"vanished\", \"end_us\": 1608.984/\"states\": [{\"state\": \"S\", \"reads\": 3, \"first_us\": -160.805, \"last_us\": -33.183, \"last_started_us\": -41.049}], \"end\": \"vanished\", \"end_us\": 20.000/|run 1: the stat file's end 22.8 us before the task's sched_process_exit"
    "a run that timed out||s/\"end\": \"vanished\"/\"end\": \"timeout\"/|run 1: the stat file did not vanish: the run ended in timeout"
    "no events at all|/ sched_/d||run 1: no sched_process_exit of task 16448"
    "no exit of the task|/sched_process_exit/d||run 1: no sched_process_exit of task 16448"
    "an exit before the release only|s/802.446288: sched_process_exit/802.446000: sched_process_exit/||run 1: no sched_process_exit of task 16448"
    "no switch after the exit|/prev_state=Z/d||run 1: no sched_switch of task 16448 after its exit"
    "last switch not as a dead task|s/prev_state=Z/prev_state=S/||run 1: task 16448 last left its processor in S"
    "another task's events|s/pid=16448/pid=16500/g||run 1: no sched_process_exit of task 16448"
    "events overwritten on one CPU|0,/^overrun: 0/s//overrun: 12/||run 1: events lost: overrun 12, commit overrun 0, dropped 0"
    "events dropped|s/^dropped events: 0/dropped events: 3/||run 1: events lost: overrun 0, commit overrun 0, dropped 6"
    "a line of lost events in the trace|\$a CPU:1 [LOST 40 EVENTS]||run 1: events lost: overrun 0, commit overrun 0, dropped 0, 1 lines of lost events"
    "no counts of lost events|/^entries:/,\$d||run 1: no count of lost events: the events hold no per-CPU stats"
    "a run without its release||s/, \"release_monotonic_ns\": [0-9]*//|run 1: unreadable"
    "a run cut off in its spans||s/, \"last_us\": 462.828.*//|run 1: unreadable"
    "a span without the start of its last reading||s/, \"last_started_us\": 454.893//|run 1: unreadable"
    "a last reading started after it returned||s/\"last_started_us\": 454.893/\"last_started_us\": 500.000/|run 1: unreadable"
)
# Each case of the array named $1 ("what|events|run|expected"): the fixture
# edited by its sed scripts, given to the account with the options after
# the name, must print what it expects.
check() {  # array [option]
    local -n list=$1
    local c what events runs expected out
    shift
    for c in "${list[@]}"; do
        IFS='|' read -r what events runs expected <<<"$c"
        sed -e "${events:-p;d}" "$fixtures/process-events" >"$scratch/events"
        sed -e "${runs:-p;d}" "$fixtures/process-runs" >"$scratch/runs"
        out=$("$account" "$@" "$scratch/events" "$scratch/runs" 2>"$scratch/detail")
        if [ "$out" != "$expected" ]; then
            echo "FAIL: $what${*:+ ($*)}: '$out' (wanted '$expected')"
            failed=1
        else
            echo "ok: $what${*:+ ($*)}"
        fi
    done
}
check cases
# Where a run disagrees, what the events held is said on standard error:
# enough to tell a switch never traced from one timed wrongly.
sed -e '/prev_state=Z/d' "$fixtures/process-events" >"$scratch/events"
"$account" "$scratch/events" "$fixtures/process-runs" >/dev/null 2>"$scratch/detail"
expected="exitwatch-account: events: 1 sched_process_exit and 2 sched_switch of the 1 watched tasks, 1 and 5 of all tasks
exitwatch-account: lost: overrun 0, commit overrun 0, dropped 0 in 2 per-CPU stats; 0 lines of lost events
exitwatch-account: run 1, task 16448, its last events from its release: -693.2 us sched_switch on CPU 1 prev_state=D; -530.2 us sched_switch on CPU 0 prev_state=S; +42.8 us sched_process_exit on CPU 0"
if [ "$(cat "$scratch/detail")" != "$expected" ]; then
    echo "FAIL: what the events held, for a disagreement:"
    diff <(echo "$expected") "$scratch/detail"
    failed=1
else
    echo "ok: what the events held, for a disagreement"
fi
"$account" "$fixtures/process-events" "$fixtures/process-runs" >/dev/null 2>"$scratch/detail"
if [ -s "$scratch/detail" ]; then
    echo "FAIL: an account that agreed said more: $(cat "$scratch/detail")"
    failed=1
fi

# When the task exited and last left its processor, from its release: the
# kernel's length of the end, which the bench compares between programs;
# nothing where the events cannot say it.
# what | sed script for the events | sed script for the run | --ends line
# shellcheck disable=SC2034 # read by check, through its name
ends=(
    "the run as recorded|||42.827 474.827"
    "readings timed 30 us late||s/\"release_monotonic_ns\": 802446245173/\"release_monotonic_ns\": 802446275173/|12.827 444.827"
    "no switch after the exit|/prev_state=Z/d||-"
    "no exit of the task|/sched_process_exit/d||-"
    "events overwritten|0,/^overrun: 0/s//overrun: 12/||-"
    "a run without its release||s/, \"release_monotonic_ns\": [0-9]*//|-"
)
check ends --ends
exit $failed
