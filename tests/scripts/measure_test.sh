#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The bench's and the cost test's measurements give a figure or fail: a
# program that crashed, printed nothing or was never counted must not come
# out as a ratio of 0.000 (or -nan), which would pass any limit; and a
# ratio over its limit is measured again, three times in all at most.
#   measure_test.sh SOURCE_DIR
set -uo pipefail
# shellcheck source=bench/measure.sh
source "${1:?usage: measure_test.sh SOURCE_DIR}/bench/measure.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# A stand-in for exitwatch-trace printing the file $2 as its output,
# exiting $3.
fake_trace() {  # name output status
    printf '#!/bin/sh\ncat %q\nexit %s\n' "$2" "$3" >"$scratch/$1"
    chmod +x "$scratch/$1"
}
# $1 run lines whose first span has $2 readings from $3 to $4 us, then R.
runs() {  # count reads first last
    for i in $(seq "$1"); do
        printf '{"run": %d, "states": [{"state": "S", "reads": %d, "first_us": %s, "last_us": %s}, {"state": "R", "reads": 9, "first_us": 9.000, "last_us": 99.000}], "end": "vanished", "end_us": 100.000}\n' \
            "$i" "$2" "$3" "$4"
    done
}
{ runs 20 3 -2.000 2.000; runs 9 5 -1.000 1.000; echo '{"summary": {"runs": 29, "read_ns": {"median": 9999}}}'; } >"$scratch/good.out"
{ runs 9 3 -2.000 2.000; echo '{"summary": {"runs": 9}}'; } >"$scratch/few.out"
{ runs 50 1 -2.000 -2.000; echo '{"summary": {"runs": 50}}'; } >"$scratch/single.out"
: >"$scratch/silent.out"
# Held releases: the thread was still going to sleep (R) at the first
# reading, so the parked span is the second; 201 readings from -200 to 0
# us are 1000 ns each.
{ for i in $(seq 12); do
    printf '{"run": %d, "states": [{"state": "R", "reads": 2, "first_us": -210.000, "last_us": -205.000}, {"state": "S", "reads": 201, "first_us": -200.000, "last_us": 0.000}, {"state": "X", "reads": 1, "first_us": 9.000, "last_us": 9.000}], "end": "vanished", "end_us": 10.000}\n' "$i"
  done
  echo '{"summary": {"runs": 12}}'; } >"$scratch/held.out"
fake_trace held "$scratch/held.out" 0
# Rounds of "trace bare": the ratios 2, 3 and 5 (one round in a slower
# machine than its pair is outvoted), then one with no figure.
printf '2000 1000\n3000 1000\n10000 2000\n' >"$scratch/pairs"
printf '2000 1000\n3000 1000\n3000 1000\n5000 1000\n' >"$scratch/even-pairs"
printf '2000 1000\n 1000\n' >"$scratch/missing-pairs"
printf '2000 1000\n2000 0\n' >"$scratch/zero-pairs"
fake_trace good "$scratch/good.out" 0
fake_trace few "$scratch/few.out" 0
fake_trace single "$scratch/single.out" 0
fake_trace silent "$scratch/silent.out" 0
fake_trace crashed "$scratch/good.out" 139
# One that answers only when asked with a witness before the run count.
printf '#!/bin/sh\n[ "$*" = "--witness kill -n 50 --json" ] && exec cat %q\nexit 2\n' "$scratch/good.out" >"$scratch/asked"
chmod +x "$scratch/asked"

# Measuring again: a stand-in measurement gives, call by call, the ratios of
# $attempts ("fail": it failed); `again` prints what measure_again printed,
# each line's last word, "-" for a line without a ratio, and its status.
attempt() {
    local n
    n=$(($(cat "$scratch/calls") + 1))
    echo "$n" >"$scratch/calls"
    # shellcheck disable=SC2086 # the attempts, a word each
    set -- $attempts
    [ "${!n}" = fail ] && { echo "2000 1000 "; return 1; }
    [ "${!n}" = none ] && { echo "2000 1000 "; return 0; }
    echo "2000 1000 ${!n}"
}
again() {  # attempts: what measure_again printed, each attempt's last word
    local out rc=0           # ("-" for none), then "= MEDIAN"
    attempts=$1
    echo 0 >"$scratch/calls"
    out=$(measure_again 1.15 attempt) || rc=$?
    awk '{ printf "%s%s", (NR > 1 ? " " : ""), ($1 == "median" ? "= " $2 : NF == 3 ? $3 : "-") }' <<<"$out"
    return "$rc"
}
# Stand-ins for the trace: its JSON runs, then a crash.
printf '#!/bin/sh\ncat %q\nkill -SEGV $$\n' "$scratch/good.out" >"$scratch/crashing"
chmod +x "$scratch/crashing"
printf '%s\n' 1000000000 1100000000 1200500000 1300000000 >"$scratch/clock"
printf '%s\n' 1000000000 >"$scratch/one-time"
: >"$scratch/no-times"

# Runs as the trace and the placed reader print them: readings during the
# end from the start of the first span begun after the release (when the one
# before it returned, at 1 us) to the failing read at 16 us, five in all; a
# run with no span begun after it: its last reading (from -1 us) and the
# failing one (at 5 us).
printf '%s\n' '{"run": 1, "states": [{"state": "S", "reads": 3, "first_us": -2.000, "last_us": 1.000, "last_started_us": -3.000}, {"state": "R", "reads": 3, "first_us": 4.000, "last_us": 10.000, "last_started_us": 7.000}, {"state": "X", "reads": 1, "first_us": 13.000, "last_us": 13.000, "last_started_us": 10.000}], "end": "vanished", "end_us": 16.000}' \
    '{"run": 2, "tid": 77, "states": [{"state": "S", "reads": 4, "first_us": -5.000, "last_us": 2.000, "last_started_us": -1.000}], "end": "vanished", "end_us": 5.000}' \
    '{"summary": {"runs": 2}}' >"$scratch/ends.json"
# Ten runs, X in three, Z in none: Wilson's 95% interval for 3 of 10 is
# 0.1078 to 0.6032, for 0 of 10 0 to 0.2775.
printf '%s\n' "1 0 10000 2000" "1 0 12000 2500" "1 0 14000 3000" "0 0 16000 3500" "0 0 18000 4000" \
    "0 0 20000 4500" "0 0 22000 5000" "0 0 24000 5500" "0 0 26000 6000" "0 0 28000 6500" >"$scratch/ten-runs"
printf 'placed: step 0\n' >"$scratch/no-runs"
# Rounds of two programs, "ROUND X Z END PERIOD" a run: in every round A
# sees X and Z in 2 runs of 10 and B in 1, so every draw of rounds gives
# 0.5; in "swinging" the rounds differ (X in 4, 0, 1, 1 of 10, Z never), so
# the draws spread around 0.75 (6 of 40 against 8 of 40).
for r in 1 2 3 4; do
    for i in $(seq 10); do
        echo "$r $((i <= 2)) $((i <= 2)) 1000 100" >>"$scratch/rounds-a"
        echo "$r $((i <= 1)) $((i <= 1)) 1000 100" >>"$scratch/rounds-b"
        echo "$r $((i <= $(echo 4 0 1 1 | cut -d ' ' -f $r))) 0 1000 100" >>"$scratch/rounds-swinging"
    done
done
head -n 30 "$scratch/rounds-b" >"$scratch/rounds-short"
verdicts() {  # a b: shares_hold's lines against 0.9, on one line
    local rc=0
    shares_hold "$1" "$2" 0.9 >"$scratch/verdicts" || rc=$?
    paste -s -d , "$scratch/verdicts"
    return "$rc"
}
at_once() {  # times a b column: how many of TIMES ratio_interval calls at once gave a ratio
    for i in $(seq "$1"); do ratio_interval "$2" "$3" "$4" >"$scratch/at-once.$i" & done
    wait
    cat "$scratch"/at-once.* | grep -c '^0\.75 '
    rm -f "$scratch"/at-once.*
}
spread() {  # a b column: the ratio, when its interval is wider than it
    ratio_interval "$@" | awk '$2 < $1 && $1 < $3 { print $1 }'
}
caught() {  # file: catch_lines of it on one line
    catch_lines <"$1" | paste -s -d ,
}

# what | command | status | output
cases=(
    "a counted program|instructions /bin/true|0|[0-9]+"
    "a program that does not exist|instructions $scratch/none|1|"
    "peak memory of a program|peak_kib /bin/true|0|[0-9]+"
    "peak memory of a program that does not exist|peak_kib $scratch/none|1|"
    "peak memory of a program killed by a signal|peak_kib sh -c 'kill -SEGV \$\$'|1|"
    "peak memory of a program whose status is a verdict|peak_kib false|0|[0-9]+"
    "a trace's reading of the parked task, not the summary's|trace_read_ns $scratch/good|0|2000"
    "a trace with too few runs of two parked readings|trace_read_ns $scratch/few|1|"
    "a trace whose runs had one parked reading each|trace_read_ns $scratch/single|1|"
    "a held release: the longest span begun before it|trace_read_ns --lead 100 $scratch/held|0|1000"
    "a release not held as long as the lead|trace_read_ns --lead 100 $scratch/good|1|"
    "a trace that printed nothing|trace_read_ns $scratch/silent|1|"
    "a trace that crashed|trace_read_ns $scratch/crashed|1|"
    "a trace asked with a witness|trace_read_ns $scratch/asked --witness kill|0|2000"
    "a trace not asked what it wants|trace_read_ns $scratch/asked|1|"
    "a turn of the loop, from the summary|trace_turn_ns $scratch/good|0|9999"
    "a turn, asked with a witness|trace_turn_ns $scratch/asked --witness kill|0|9999"
    "a turn from a summary without one|trace_turn_ns $scratch/few|1|"
    "a turn from a trace that printed nothing|trace_turn_ns $scratch/silent|1|"
    "a turn from a trace that crashed|trace_turn_ns $scratch/crashed|1|"
    "a ratio|ratio 10 4|0|2\.500"
    "a ratio of a figure to nothing|ratio 10 ''|1|"
    "a ratio of nothing to nothing|ratio '' ''|1|"
    "a ratio of nothing to a figure|ratio '' 4|1|"
    "a ratio of zero|ratio 0 4|1|"
    "a ratio to zero|ratio 4 0|1|"
    "a ratio of words|ratio -nan 4|1|"
    "the median of the rounds' ratios|median_ratio $scratch/pairs|0|3\.000"
    "the median of an even number of rounds|median_ratio $scratch/even-pairs|0|3\.000"
    "a round without a figure|median_ratio $scratch/missing-pairs|1|"
    "a round with a zero|median_ratio $scratch/zero-pairs|1|"
    "no rounds|median_ratio $scratch/none|1|"
    "at most, below|at_most 1.2 1.3|0|"
    "at most, above|at_most 1.31 1.3|1|"
    "measuring again: twice within the limit|again '1.10 1.12 1.30'|0|1\.10 1\.12 = 1\.110"
    "measuring again: twice at the limit|again '1.15 1.15'|0|1\.15 1\.15 = 1\.150"
    "measuring again: twice over it|again '1.20 1.30 1.00'|1|1\.20 1\.30 = 1\.250"
    "measuring again: within, then over twice: the median fails|again '1.10 1.20 1.20'|1|1\.10 1\.20 1\.20 = 1\.200"
    "measuring again: over, then within twice|again '1.20 1.10 1.10'|0|1\.20 1\.10 1\.10 = 1\.100"
    "measuring again: not the best of three|again '1.16 1.10 1.30'|1|1\.16 1\.10 1\.30 = 1\.160"
    "measuring again: an attempt that failed after one over it|again '1.20 fail 1.00'|1|1\.20 -"
    "measuring again: a first attempt that failed|again 'fail 1.00'|1|-"
    "measuring again: no ratio at all|again 'none 1.00'|1|-"
    "measuring again: a dash for a ratio|again '- 1.00'|1|-"
    "measuring again: not a number|again '-nan 1.00'|1|-nan"
    "measuring again: a word for a ratio|again '(none) 1.00'|1|\(none\)"
    "measuring again: a ratio of zero|again '0.000 1.00'|1|0\.000"
    "a positive figure|positive_figure 1.05|0|"
    "a figure of zero is none|positive_figure 0.0|1|"
    "a negative figure is none|positive_figure -1.2|1|"
    "the catches of a trace, a line a run|trace_catches $scratch/good 50 >$scratch/catches && wc -l <$scratch/catches|0|29"
    "the catches of a trace that crashed after printing|trace_catches $scratch/crashing 50 >/dev/null|139|"
    "the catches of a trace that failed|trace_catches $scratch/crashed 50 >/dev/null|139|"
    "what each run caught, and its reading during the end|caught $scratch/ends.json|0|1 0 16000 3000,0 0 5000 3000"
    "the shares pooled with their intervals, the medians|pooled_catches $scratch/ten-runs|0|10 0\.3000 0\.1078 0\.6032 0\.0000 0\.0000 0\.2775 18\.0 4000"
    "nothing pooled from no run|pooled_catches $scratch/no-runs|1|"
    "a ratio of shares alike in every round: no spread|ratio_interval $scratch/rounds-a $scratch/rounds-b 2|0|0\.50 0\.50 0\.50"
    "a ratio of shares that swing between rounds: an interval around it|spread $scratch/rounds-a $scratch/rounds-swinging 2|0|0\.75"
    "shares held: twice as often|verdicts $scratch/rounds-b $scratch/rounds-a|0|X seen 2\.00 times as often \(95%: 2\.00 to 2\.00 over 4 rounds\),Z seen 2\.00 times as often \(95%: 2\.00 to 2\.00 over 4 rounds\)"
    "shares held: half as often is below the limit|verdicts $scratch/rounds-a $scratch/rounds-b|1|X seen 0\.50 times as often \(95%: 0\.50 to 0\.50 over 4 rounds\), below 0\.9,Z seen 0\.50 .*, below 0\.9"
    "shares held: a state the reader never saw gives no ratio|verdicts $scratch/rounds-swinging $scratch/rounds-a|1|X seen .*,no ratio of the shares of Z"
    "shares held: X whose interval reaches the limit holds, Z never seen fails|verdicts $scratch/rounds-a $scratch/rounds-swinging|1|X seen 0\.75 times as often \(95%: 0\.[0-9]+ to [1-9]\.[0-9]+ over 4 rounds\),Z seen 0\.00 times as often .*, below 0\.9"
    "ratios of the same rounds taken at once: each its own|at_once 20 $scratch/rounds-a $scratch/rounds-swinging 2|0|20"
    "a ratio where one program missed a round|ratio_interval $scratch/rounds-a $scratch/rounds-short 2|1|"
    "a ratio to a state never seen|ratio_interval $scratch/rounds-swinging $scratch/rounds-b 3|1|"
    "the gaps between readings|gap_summary $scratch/clock|0|median 100\.000 ms, worst \+0\.500 ms \(3 gaps\)"
    "no gap after one reading|gap_summary $scratch/one-time|1|"
    "no gap without readings|gap_summary $scratch/no-times|1|"
    "no gap without a clock file|gap_summary $scratch/none|1|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what command status expected <<<"$c"
    rc=0
    out=$(eval "$command" 2>/dev/null) || rc=$?
    if [ "$rc" != "$status" ] || ! [[ $out =~ ^${expected}$ ]]; then
        echo "FAIL: $what: status $rc (wanted $status), output '$out'"
        failed=1
    else
        echo "ok: $what"
    fi
done
exit $failed
