#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-check's summariser on the endings' traces, without qemu: probes
# recorded on Linux 6.18 (tests/data/kernel-logs/endings*.log; one with the tests'
# fault library refusing thread pidfds, as a kernel before 6.9 does) and in
# an arm64 6.16 guest (guest-endings.log, with the kernel's account), as
# recorded and altered; and Wilson's intervals against values worked out
# apart from it.
#   kernel_endings_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: kernel_endings_test.sh SOURCE_DIR}
summarise=$source_dir/kernel-check/summarise.awk
logs=$source_dir/tests/data/kernel-logs
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
endings="thread leader group exec process autoreap"

summarise() {  # log asked: the records, then "status N"
    awk -v name=the-name -v build=static -v where=running -v expect=verdict -v asked="$2" -v endings="$endings" \
        -f "$summarise" "$1"
    echo "status $?"
}
# The fields of a trace record, one a line, the commas of its quoted field
# (the witnesses) made "+".
fields() {
    sed 's/^trace\t//' | awk -F'"' -v OFS='"' '{ for (i = 2; i <= NF; i += 2) gsub(/,/, "+", $i); print }' |
        tr -d '"' | tr ',' '\n'
}
expect() {  # what got wanted
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: '$2' (wanted '$3')"
        failed=1
    else
        echo "ok: $1"
    fi
}

# As recorded: the plain trace and all seventeen traces of the endings
# (every ending plain but the thread, whose plain trace is the first, and
# with both sets of witnesses), each of 38 fields, none missing, and the
# kernel's account not taken.
out=$(summarise "$logs/endings.log" 3)
expect "a whole probe succeeds" "$(tail -n 1 <<<"$out")" "status 0"
expect "a record for each trace" "$(grep -c '^trace	' <<<"$out")" 18
expect "a table row for each ending" "$(grep -c '^endingrow' <<<"$out")" 17
expect "every trace record has 38 fields" "$(grep '^trace	' <<<"$out" | sed 's/"[^"]*"/w/g' | awk -F, '{ print NF }' | sort -u)" 38
expect "the leader's courses carry its ending and witnesses" \
    "$(grep '^result	.*,exitwatch-trace,3,' <<<"$out" | grep ',leader,"pidfd,kill,path"$' | cut -d, -f8 | awk '{ n += $1 } END { print n }')" 3
expect "exitwatch's courses are a returning thread's" "$(grep '^result	.*,exitwatch,' <<<"$out" | grep -vc ',thread,none$')" 0
leader=$(grep '^trace.*,leader,"pidfd,kill,path",' <<<"$out")
# kernel,machine,build,where,runs,x,z,...,ending,witnesses,..., then the
# events: pidfd in and hup, kill, path, each answered in all 3 runs.
expect "the leader's ending and witnesses" "$(fields <<<"$leader" | sed -n '11,12p' | tr '\n' ' ')" "leader pidfd+kill+path "
expect "the leader's events were all seen" "$(fields <<<"$leader" | sed -n '20p;22p;24p;26p' | tr '\n' ' ')" "1.0000 1.0000 1.0000 1.0000 "
expect "the times of the leader's events" "$(fields <<<"$leader" | sed -n '21p;23p;25p;27p' | grep -c '^-[0-9]*\.[0-9]$')" 4
expect "a witness not asked has no share" "$(fields <<<"$leader" | sed -n '28,29p' | tr '\n' '|')" "||"
expect "the kernel's account, not taken" "$(fields <<<"$leader" | sed -n '18,19p' | tr '\n' '|')" "||"

# Thread pidfds refused: the witnesses that need them are unavailable, with
# the reason, for the endings that watch a thread that is not a leader, and
# have no share; the others are whole; and it is no failure.
out=$(summarise "$logs/endings-unavailable.log" 2)
expect "unavailable witnesses are no failure" "$(tail -n 1 <<<"$out")" "status 0"
expect "unavailable, with the reason, where a thread pidfd was needed" \
    "$(grep '^trace	' <<<"$out" | sed 's/"[^"]*"/w/g' | awk -F, '{ print $11 " " $12 ": " $17 }' | tr '\n' '|')" \
    "thread none: |thread w: pidfd: pidfd_open: Invalid argument|thread pidfd-wait: pidfd-wait: pidfd_open: Invalid argument|leader none: |leader w: |leader pidfd-wait: |group none: |group w: pidfd: pidfd_open: Invalid argument|group pidfd-wait: pidfd-wait: pidfd_open: Invalid argument|exec none: |exec w: pidfd: pidfd_open: Invalid argument|exec pidfd-wait: pidfd-wait: pidfd_open: Invalid argument|process none: |process w: |process pidfd-wait: |autoreap none: |autoreap w: |autoreap pidfd-wait: |"
expect "an unavailable witness has no share" \
    "$(grep '^trace.*,group,"pidfd,kill,path",' <<<"$out" | fields | sed -n '20,23p' | tr '\n' '|')" "||||"
expect "the table says which is unavailable" "$(grep -c 'unavailable: pidfd' <<<"$out")" 6

# The CSV files as kernel-check writes them (the header, then the records),
# read back by a reader of quoted CSV fields into tab-separated ones.
csv_read() {
    awk '{
        out = ""; field = ""; quoted = 0
        for (i = 1; i <= length($0); i++) {
            c = substr($0, i, 1)
            if (quoted && c == "\"" && substr($0, i + 1, 1) == "\"") { field = field c; i++ }
            else if (c == "\"") quoted = !quoted
            else if (c == "," && !quoted) { out = out field "\t"; field = "" }
            else field = field c
        }
        print out field
    }'
}
column() {  # file name: the named column of every row
    awk -F '\t' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) at = i; next } { print $at }' "$1"
}
for log in endings endings-unavailable; do
    out=$(summarise "$logs/$log.log" 3)
    { awk -v header=trace-summary -f "$summarise"; sed -n 's/^trace\t//p' <<<"$out"; } | csv_read >"$scratch/$log-trace.tsv"
    { awk -v header=results -f "$summarise"; sed -n 's/^result\t//p' <<<"$out"; } | csv_read >"$scratch/$log-results.tsv"
    for file in trace results; do
        expect "$log: every row of $file as long as the header" \
            "$(awk -F '\t' '{ print NF }' "$scratch/$log-$file.tsv" | sort -u | wc -l)" 1
    done
done
expect "the witnesses read back" "$(column "$scratch/endings-trace.tsv" witnesses | sort -u | tr '\n' '|')" "none|pidfd,kill,path|pidfd-wait|"
expect "the endings read back" "$(column "$scratch/endings-trace.tsv" ending | uniq | tr '\n' ' ')" "thread leader group exec process autoreap "
expect "an unavailable witness reads back" "$(column "$scratch/endings-unavailable-trace.tsv" unavailable | sed -n 2p)" \
    "pidfd: pidfd_open: Invalid argument"
# How long a letter lasted, as the log's summaries say: the leader's Z
# measured, the group's X estimated with its bounds.
row_of() {  # tsv ending witnesses column
    awk -F '\t' -v e="$2" -v w="$3" -v name="$4" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) at = i; next }
        $11 == e && $12 == w { print $at }' "$1"
}
said() {  # ending witnesses pattern: what the log's summary of that trace says
    grep "^@@ trace ending $1 witnesses $2 " "$logs/endings.log" | grep -o "$3"
}
expect "a letter lasting several readings: measured" "$(row_of "$scratch/endings-trace.tsv" leader none z_lasts_us)" \
    "$(said leader none '"z_lasts": {"measured_us": [0-9.]*' | grep -o '[0-9.]*$')"
expect "a letter caught on one reading: estimated, with its bounds" \
    "$(for c in x_estimated_ns x_estimated_low_ns x_estimated_high_ns; do row_of "$scratch/endings-trace.tsv" group none $c; done | paste -s -d ' ')" \
    "$(said group none '"x_lasts": {[^}]*}' | grep -o '[0-9][0-9]*' | paste -s -d ' ')"
expect "the reading at the end" "$(row_of "$scratch/endings-trace.tsv" exec pidfd-wait median_end_read_ns)" \
    "$(said exec pidfd-wait '"end_read_ns": {"median": [0-9]*' | grep -o '[0-9]*$')"
expect "a letter never seen: no length" "$(for c in z_lasts_us z_estimated_ns; do row_of "$scratch/endings-trace.tsv" group none $c; done | paste -s -d '|')" "|"
expect "the results' endings read back" "$(column "$scratch/endings-results.tsv" ending | sort -u | tr '\n' ' ')" \
    "autoreap exec group leader process thread "

# Altered: an ending missing, one whose trace failed, one whose summary is
# another ending's, a probe cut off before its endings.
cases=(
    "an ending missing|/ending exec witnesses pidfd-wait /d|endingrow.*exec	pidfd-wait	0	-	-	-	-	-	missing"
    "an ending that failed|s/ending process witnesses pidfd,kill,path status 0 .*/ending process witnesses pidfd,kill,path status 1 failed: waitid: No child processes/|endingrow.*process	pidfd,kill,path	0	-	-	-	-	-	failed: waitid: No child processes"
    "a summary of another ending|/ending group witnesses pidfd-wait /s/\"ending\": \"group\"/\"ending\": \"exec\"/|endingrow.*group	pidfd-wait	0	-	-	-	-	-	unreadable summary"
    "a probe cut off in its endings|/ending process /,\$d|endingrow.*autoreap	pidfd-wait	0	-	-	-	-	-	cut off"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what script row <<<"$c"
    sed -e "$script" "$logs/endings.log" >"$scratch/log"
    out=$(summarise "$scratch/log" 3)
    expect "$what: fails" "$(tail -n 1 <<<"$out")" "status 1"
    expect "$what: says so" "$(grep -c "^$row\$" <<<"$out")" 1
done

# The kernel's account, as a test kernel's probe prints it: every run
# agreeing, some not (which fails the row), and none taken (which does not).
summarise_accounts() {  # the probe's account lines: the records, then "status N"
    { grep -v '^@@ done' "$logs/endings.log"; cat "$1"; echo "@@ done"; } >"$scratch/log"
    awk -v name=the-name -v build=static -v where=qemu-tcg -v expect=verdict -v asked=3 -v endings="$endings" \
        -f "$summarise" "$scratch/log"
    echo "status $?"
}
for e in $endings; do
    for w in none pidfd,kill,path pidfd-wait; do
        [ "$e $w" = "thread none" ] || echo "@@ account ending $e witnesses $w agreed 3 checked 3"
    done
done >"$scratch/agreed"
sed 's/^\(@@ account ending leader witnesses pidfd-wait\) agreed 3 checked 3$/\1 agreed 2 checked 3: run 2: Z read 1.5 us before the task'"'"'s sched_process_exit/' \
    "$scratch/agreed" >"$scratch/disagreed"
sed 's/ agreed 3 checked 3$/ unavailable: mount tracefs: No such device/' "$scratch/agreed" >"$scratch/untaken"
out=$(summarise_accounts "$scratch/agreed")
expect "an account that agreed: the row stands" "$(tail -n 1 <<<"$out")" "status 0"
expect "an account that agreed: its runs" \
    "$(grep '^trace.*,process,pidfd-wait,' <<<"$out" | fields | sed -n '18,19p' | tr '\n' ' ')" "3 3 "
expect "an account that agreed: the table says so" "$(grep -c 'kernel.s account: agreed in all$' <<<"$out")" 17
out=$(summarise_accounts "$scratch/disagreed")
expect "an account that disagreed: the row fails" "$(tail -n 1 <<<"$out")" "status 1"
expect "an account that disagreed: the table says where" \
    "$(grep -c "^endingrow.*leader	pidfd-wait	3	.*the kernel's account agreed in 2 of 3 runs: run 2: Z read 1.5 us before" <<<"$out")" 1
out=$(summarise_accounts "$scratch/untaken")
expect "an account not taken: no failure" "$(tail -n 1 <<<"$out")" "status 0"
expect "an account not taken: empty columns" \
    "$(grep '^trace.*,exec,pidfd-wait,' <<<"$out" | fields | sed -n '18,19p' | tr '\n' '|')" "||"
expect "an account not taken: the table says why" "$(grep -c 'no kernel.s account: mount tracefs: No such device$' <<<"$out")" 17

# A guest must give exactly one readable account of each trace: one
# missing, failed, given twice or garbled by a kernel message fails its row.
# What the events held, after a disagreement, is no account of its own.
: >"$scratch/none"
grep -v 'ending exec witnesses pidfd-wait' "$scratch/agreed" >"$scratch/one-missing"
{ cat "$scratch/agreed"; grep 'ending leader witnesses pidfd-wait' "$scratch/agreed"; } >"$scratch/twice"
sed 's/^\(@@ account ending group witnesses pidfd\),kill,path agreed 3 checked 3$/\1[    5.123456] random: crng init done\n,kill,path agreed 3 checked 3/' \
    "$scratch/agreed" >"$scratch/spliced"
sed 's/^\(@@ account ending thread witnesses pidfd-wait\) agreed 3 checked 3$/\1 failed: write \/tracing\/instances\/exitwatch\/trace: Device or resource busy/' \
    "$scratch/agreed" >"$scratch/failed"
{ cat "$scratch/agreed"; echo "@@ account detail: events: 3 sched_process_exit and 9 sched_switch of the 3 watched tasks, 3 and 9 of all tasks"; } \
    >"$scratch/detailed"
# what | account lines | status | lines that say so (a grep pattern) | how many
accounts=(
    "no account at all|none|1|^endingrow.*no kernel's account\$|17"
    "one account missing|one-missing|1|^endingrow.*exec	pidfd-wait	3	.*no kernel's account\$|1"
    "one account twice|twice|1|^row.*two accounts of ending leader with pidfd-wait|1"
    "a kernel message spliced into one|spliced|1|^row.*an unreadable account: @@ account ending group witnesses pidfd\[|1"
    "an account that could not be taken|failed|1|^endingrow.*thread	pidfd-wait	3	.*the kernel's account failed: write /tracing/instances/exitwatch/trace: Device or resource busy\$|1"
    "what the events held, beside the accounts|detailed|0|kernel's account: agreed in all\$|17"
)
for c in "${accounts[@]}"; do
    IFS='|' read -r what lines status pattern count <<<"$c"
    out=$(summarise_accounts "$scratch/$lines")
    expect "$what: status" "$(tail -n 1 <<<"$out")" "status $status"
    expect "$what: says so" "$(grep -c "$pattern" <<<"$out")" "$count"
done
# As an arm64 6.16 guest printed them (3 runs of each trace); the same log
# on the running kernel, where make validate takes the account, needs none.
guest() {  # log where
    awk -v name=the-name -v build=static-arm64 -v where="$2" -v expect=verdict -v asked=3 -v endings="$endings" \
        -f "$summarise" "$1"
    echo "status $?"
}
out=$(guest "$logs/guest-endings.log" qemu-tcg)
expect "a guest's log: the row stands" "$(tail -n 1 <<<"$out")" "status 0"
expect "a guest's log: every account agreed" "$(grep -c "kernel's account: agreed in all\$" <<<"$out")" 17
sed '/^@@ account /d' "$logs/guest-endings.log" >"$scratch/log"
expect "a guest's log without its accounts fails" "$(guest "$scratch/log" qemu-tcg | tail -n 1)" "status 1"
expect "the running kernel's log needs no account" "$(guest "$scratch/log" running | tail -n 1)" "status 0"

# Wilson's 95% intervals (z = 1.95996), worked out apart: runs, seen, low, high.
intervals=(
    "3 0 0.0000 0.5615"
    "200 0 0.0000 0.0188"
    "200 1 0.0009 0.0278"
    "200 3 0.0051 0.0432"
    "10 5 0.2366 0.7634"
    "10 10 0.7225 1.0000"
    "4000 2 0.0001 0.0018"
)
for i in "${intervals[@]}"; do
    read -r runs seen low high <<<"$i"
    sed -e "s/\"runs\": 3, \\(.*\\)\"x_seen\": 0, \"z_seen\": 0/\"runs\": $runs, \\1\"x_seen\": $seen, \"z_seen\": $seen/" \
        "$logs/recorded.log" >"$scratch/log"
    got=$(awk -v name=n -v build=static -v where=qemu-tcg -v expect=verdict -f "$summarise" "$scratch/log" |
        sed -n 's/^trace\t//p' | cut -d, -f13-16)
    expect "Wilson's interval of $seen in $runs" "$got" "$low,$high,$low,$high"
done
exit $failed
