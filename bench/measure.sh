# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by bench/bench and tests/exitwatch/cost.sh: the measurements of a run, each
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

# exitwatch-trace's median time of one reading of a task that has not
# begun to end, in ns, over 50 runs, from its JSON, and only from a trace
# that exited 0. Each run gives the readings of its longest span that began
# at least LEAD us before the release (a parked task's letter, read until it
# changed), when it has two or more. Readings during the end cost more (the
# ending task holds what they read), and their share of a run varies, so a
# median over all readings (the summary's read_ns) may fall on either kind;
# a span that began LEAD us before the release is mostly readings of the
# parked task when the release is held for longer than that
# (bench/hold_release.cpp), and too few such spans fail.
#   trace_read_ns [--lead US] BINARY [ARGUMENTS]
# Arguments after the binary's are passed on (--witness LIST: then a reading
# is one turn of the loop, the reading and the witnesses' questions).
trace_read_ns() {
    local lead=0 out ns
    if [ "$1" = --lead ]; then
        lead=$2
        shift 2
    fi
    out=$("$@" -n 50 --json) || { echo "measure: $* -n 50 --json failed" >&2; return 1; }
    ns=$(awk -v lead="$lead" '/^\{"run": / {
            best = 0; line = $0
            while (match(line, /"reads": [0-9]+, "first_us": -?[0-9.]+, "last_us": -?[0-9.]+/)) {
                split(substr(line, RSTART, RLENGTH), f, /[,:] */)
                line = substr(line, RSTART + RLENGTH)
                if (f[4] + 0 <= -lead && f[2] + 0 > best) { best = f[2] + 0; first = f[4]; last = f[6] }
            }
            if (best >= 2) printf "%.3f\n", (last - first) * 1000 / (best - 1)
        }' <<<"$out" | sort -n | awk '{ v[NR] = $1 } END { if (NR >= 10) printf "%d\n", v[int((NR + 1) / 2)] + 0.5 }')
    positive "$ns" || { echo "measure: $* timed too few readings of a parked task" >&2; return 1; }
    echo "$ns"
}

# exitwatch-trace's median time of one turn of its loop over all the
# readings of 50 runs, in ns, from its JSON summary (read_ns); arguments
# after the binary's are passed on. With --witness LIST a turn is a reading
# and the witnesses' questions, asked after every reading alike, so this is
# what they cost.
trace_turn_ns() {
    local out ns
    out=$("$@" -n 50 --json) || { echo "measure: $* -n 50 --json failed" >&2; return 1; }
    ns=$(tail -n 1 <<<"$out" | sed -n 's/^{"summary": .*"read_ns": {"median": \([0-9]*\)}.*/\1/p')
    positive "$ns" || { echo "measure: $* gave no time of one turn" >&2; return 1; }
    echo "$ns"
}

# $1 / $2 to three places; fails, saying so, unless both are figures above 0.
ratio() {
    [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]] && [[ $2 =~ ^[0-9]+(\.[0-9]+)?$ ]] &&
        awk -v a="$1" -v b="$2" 'BEGIN { if (a <= 0 || b <= 0) exit 1; printf "%.3f\n", a / b }' ||
        { echo "measure: no ratio of '$1' to '$2'" >&2; return 1; }
}

# The median of the ratios A / B of the lines "A B" of file $1, to three
# places; fails, saying so, unless every line holds two figures above 0.
median_ratio() {
    if [ ! -s "$1" ] || ! awk 'NF != 2 || $1 !~ /^[0-9]+(\.[0-9]+)?$/ || $2 !~ /^[0-9]+(\.[0-9]+)?$/ || $1 <= 0 || $2 <= 0 { exit 1 }' "$1"; then
        echo "measure: no median ratio in $1" >&2
        return 1
    fi
    awk '{ printf "%.6f\n", $1 / $2 }' "$1" | sort -n |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m }'
}

# Whether $1 is a figure above zero ("1.05", "3"): not "", "-", "-nan" or
# "(none)".
positive_figure() {
    [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]] && awk -v a="$1" 'BEGIN { exit !(a > 0) }'
}

# Runs the measurement "$@", a command printing one line whose last word is
# a ratio, until the median of its attempts is decided against LIMIT: twice,
# and a third time when the two fall on either side of it (the median of
# three). A passing spell of the machine's then neither passes nor fails a
# ratio alone. Prints every attempt's line, then "median R"; fails when the
# median is over LIMIT, or at once, without a median, when an attempt fails
# or gives no figure above zero.
#   measure_again LIMIT COMMAND...
measure_again() {
    local limit=$1 line ratios=() within=0
    shift
    while [ ${#ratios[@]} -lt 3 ]; do
        line=$("$@") || { echo "$line"; return 1; }
        echo "$line"
        positive_figure "${line##* }" || { echo "measure: no ratio in '$line'" >&2; return 1; }
        ratios+=("${line##* }")
        at_most "${line##* }" "$limit" && within=$((within + 1))
        # Two on one side decide a median of three.
        [ ${#ratios[@]} = 2 ] && { [ $within = 2 ] || [ $within = 0 ]; } && break
    done
    line=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    echo "median $line"
    at_most "$line" "$limit"
}

# One line a run of the JSON run lines on standard input (exitwatch-trace's,
# or bench/placed_reader's, which prints the same), "X Z END_NS PERIOD_NS":
# whether a reading showed X, whether one showed Z, when the stat file ended,
# and one reading's time during the end: from the start of the first span
# that began after the release (when the span before it returned) to the
# failing read, over the readings in that time. A run with no span begun
# after the release is timed over its last reading and the failing one.
catch_lines() {
    awk '/^\{"run": / {
        x = index($0, "\"state\": \"X\"") > 0; z = index($0, "\"state\": \"Z\"") > 0
        end = $0; sub(/.*"end_us": /, "", end); sub(/[,}].*/, "", end)
        n = split($0, part, /\{"state": /)
        k = 0
        for (i = 2; i <= n; i++) {
            split(part[i], f, /[,:] *|\}/)
            reads[i] = f[3]; first[i] = f[5]; last[i] = f[7]; started[i] = f[9]
            if (k == 0 && first[i] + 0 > 0) k = i
        }
        if (k > 2) { from = last[k - 1]; count = 1; for (i = k; i <= n; i++) count += reads[i] }
        else if (k == 2) { from = started[2]; count = 1; for (i = 2; i <= n; i++) count += reads[i]; count-- }
        else { from = started[n]; count = 2 }
        printf "%d %d %d %d\n", x, z, end * 1000, (count > 0 ? (end - from) * 1000 / count : 0)
    }'
}

# The pooled figures of such lines in file $1: "RUNS X_SHARE X_LOW X_HIGH
# Z_SHARE Z_LOW Z_HIGH END_US PERIOD_NS", each share with its 95% Wilson
# interval, the end and the reading's time as medians over the runs. Fails
# when the file holds no run.
pooled_catches() {
    awk 'NF == 4 { n++; x += $1; z += $2; print $3, $4 }
        END {
            if (n == 0) exit 1
            printf "pooled %d %s %s\n", n, wilson(x, n), wilson(z, n) > "/dev/stderr"
        }
        function wilson(k, n,   p, q, c, h) {
            p = k / n; q = 3.8416
            c = (p + q / (2 * n)) / (1 + q / n)
            h = sqrt(p * (1 - p) / n + q / (4 * n * n)) * 1.96 / (1 + q / n)
            return sprintf("%.4f %.4f %.4f", p, c - h < 0 ? 0 : c - h, c + h > 1 ? 1 : c + h)
        }' "$1" 2>"$1.pooled" >"$1.times" || { echo "measure: no run in $1" >&2; rm -f "$1.pooled" "$1.times"; return 1; }
    printf '%s %s %s\n' "$(cut -d ' ' -f 2- "$1.pooled")" \
        "$(cut -d ' ' -f 1 "$1.times" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }')" \
        "$(cut -d ' ' -f 2 "$1.times" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
    rm -f "$1.pooled" "$1.times"
}

# Whether program B sees X and Z at least LIMIT times as often as program
# A, judged by the rounds (ratio_interval): a line for each state, and a
# failure when a ratio's whole interval lies below LIMIT, or there is none.
shares_hold() {  # A B LIMIT
    local state column point low high rounds held=0
    rounds=$(cut -d ' ' -f 1 "$1" | sort -u | wc -l)
    for state in X Z; do
        column=$([ $state = X ] && echo 2 || echo 3)
        if ! read -r point low high < <(ratio_interval "$1" "$2" "$column"); then
            echo "no ratio of the shares of $state"
            held=1
        elif awk -v h="$high" -v l="$3" 'BEGIN { exit !(h < l) }'; then
            echo "$state seen $point times as often (95%: $low to $high over $rounds rounds), below $3"
            held=1
        else
            echo "$state seen $point times as often (95%: $low to $high over $rounds rounds)"
        fi
    done
    return $held
}

# One line a run of exitwatch-trace BINARY -n RUNS --json, as catch_lines
# prints them. Fails when the trace failed or crashed, whatever it printed
# before.
trace_catches() (
    set -o pipefail
    "$1" -n "$2" --json | catch_lines
)

# How many times program B's share of a state is program A's, with a 95%
# interval taken from the rounds: files A and B hold "ROUND X Z ..." lines,
# a run each, both programs measured in every round; COLUMN is 2 for X, 3
# for Z. The rounds are drawn again with replacement 2000 times (a fixed
# seed: the same files give the same interval), each draw's ratio of pooled
# shares kept, and the interval is their 2.5th to 97.5th percentile: runs of
# one round meet the same machine, so they are not independent, and the
# spread between rounds, not the count of runs, bounds what the comparison
# shows. Prints "RATIO LOW HIGH"; fails when either holds no run of a round
# the other has, or A saw the state in none.
ratio_interval() {  # A B COLUMN
    # A file of its own: callers read it through a process substitution,
    # so one call's clean-up may still run while the next one starts.
    local draws rc=0
    draws=$(mktemp) || return 1
    awk -v col="$3" 'FNR == NR { ak[$1] += $col; an[$1]++; next }
        { bk[$1] += $col; bn[$1]++ }
        END {
            for (r in an) {
                if (!(r in bn)) exit 1
                rounds[++count] = r; a += ak[r]; na += an[r]; b += bk[r]; nb += bn[r]
            }
            for (r in bn) if (!(r in an)) exit 1
            if (count == 0 || a == 0) exit 1
            printf "point %.6f\n", (b / nb) / (a / na)
            srand(1)
            for (i = 1; i <= 2000; i++) {
                a = na = b = nb = 0
                for (j = 1; j <= count; j++) {
                    r = rounds[int(rand() * count) + 1]
                    a += ak[r]; na += an[r]; b += bk[r]; nb += bn[r]
                }
                if (a > 0) print (b / nb) / (a / na)
            }
        }' "$1" "$2" >"$draws" || { echo "measure: no ratio of shares from $1 and $2" >&2; rm -f "$draws"; return 1; }
    grep -v '^point ' "$draws" | sort -g | awk -v point="$(sed -n 's/^point //p' "$draws")" '{ v[NR] = $1 }
        END { if (NR < 1000) exit 1; printf "%.2f %.2f %.2f\n", point, v[int(NR * 0.025) + 1], v[int(NR * 0.975)] }' || rc=$?
    rm -f "$draws"
    [ $rc = 0 ] || echo "measure: too few draws of a ratio from $1 and $2" >&2
    return $rc
}

# The gaps between the times (ns, one a line) of file $1, in ms:
# "median 100.680 ms, worst +1.335 ms (29 gaps)"; fails, saying so, when
# there is no gap to measure.
gap_summary() {
    awk 'NR > 1 { printf "%.3f\n", ($1 - last) / 1e6 } { last = $1 }' "$1" 2>/dev/null | sort -n |
        awk '{ gap[NR] = $1; d = $1 - 100; if (d < 0) d = -d; if (d > worst) worst = d }
             END { if (NR == 0) exit 1; printf "median %.3f ms, worst %+.3f ms (%d gaps)\n", gap[int((NR + 1) / 2)], worst, NR }' ||
        { echo "measure: no gap between readings in $1" >&2; return 1; }
}

# Whether the figure $1 is at most $2.
at_most() {
    awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'
}

# The builds this machine's kernel runs, in `builds`: both x86 builds, or
# the native one alone, saying why, where the kernel runs no 32-bit x86
# program (scripts/i386-here). BENCH_BUILDS, when set, names them instead,
# and nothing is said.
bench_builds() {
    local why
    if [ -n "${BENCH_BUILDS:-}" ]; then
        read -r -a builds <<<"$BENCH_BUILDS"
        return
    fi
    builds=(native)
    if why=$(scripts/i386-here); then
        builds+=(i386)
    else
        echo "i386: unavailable: $why"
    fi
}

# The median of the numbers in file $1, one a line.
median_of() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
