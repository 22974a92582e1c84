#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-check's summariser on recorded console logs, without qemu: a whole
# report, one that never came (a panic), one cut off in the middle, one with
# nothing recognisable, one with a run missing or a kernel message written
# into it, shares too small to round, and the namespaces where the open must
# fail.
set -u
summarise=${1:?usage: kernel_summarise_test.sh SUMMARISE_AWK LOG_DIR}
logs=${2:?usage: kernel_summarise_test.sh SUMMARISE_AWK LOG_DIR}
failed=0

check() {  # what expect log status expected-records [why [asked]]
    local what=$1 expect=$2 log=$3 status=$4 expected=$5 out rc=0
    local asked=${7-$asked}
    out=$(awk -v name=the-name -v build=static -v where=qemu-tcg -v expect="$expect" -v why="${6:-}" -v asked="$asked" -v unreached="$unreached" \
        -f "$summarise" "$(case $log in /*) echo "$log" ;; *) echo "$logs/$log" ;; esac)") || rc=$?
    if [ "$rc" != "$status" ] || [ "$out" != "$expected" ]; then
        echo "FAIL: $what: status $rc (wanted $status)"
        diff <(echo "$expected") <(echo "$out")
        failed=1
    else
        echo "ok: $what"
    fi
}

T=$'\t'
asked=3  # runs the probe was asked for
unreached=  # why the kernel was never booted
check "a whole report" verdict recorded.log 0 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,3,R then vanished,3,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}R then vanished: 3
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,R vanished,2,thread,none
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,S vanished,1,thread,none
trace${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,3,0,0,1171.5,2179.1,17024,thread,none,0.0000,0.5615,0.0000,0.5615,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}0.0% (0.0-56.1%)${T}-${T}0.0% (0.0-56.1%)${T}-${T}1171.5 us${T}17024 ns${T}"

check "a report after a failed boot says so" verdict recorded.log 0 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,3,R then vanished,3,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}R then vanished: 3 (after a boot that failed: kernel panic)
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,R vanished,2,thread,none
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,S vanished,1,thread,none
trace${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,3,0,0,1171.5,2179.1,17024,thread,none,0.0000,0.5615,0.0000,0.5615,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}0.0% (0.0-56.1%)${T}-${T}0.0% (0.0-56.1%)${T}-${T}1171.5 us${T}17024 ns${T}" "kernel panic"

never="\
result${T}the-name,?,static,qemu-tcg,exitwatch,0,did not report: no report within 150 s,0,thread,none
result${T}the-name,?,static,qemu-tcg,exitwatch-trace,0,did not report: no report within 150 s,0,thread,none
trace${T}the-name,?,static,qemu-tcg,0,,,,,,thread,none,,,,,,,,,,,,,,,,,,,,,,,,,,
row${T}the-name${T}static${T}qemu-tcg${T}0${T}did not report: no report within 150 s
tracerow${T}the-name${T}static${T}qemu-tcg${T}0${T}-${T}-${T}-${T}-${T}-${T}-${T}did not report: no report within 150 s"
check "a kernel that never reported" verdict panicked.log 1 "$never" "no report within 150 s"
check "an unrecognised log" verdict unrecognised.log 1 "${never//: no report within 150 s/}" ""
# Never booted: the reason stands as it is, quoted where it holds a comma.
unreached='no longer served: no package linux-image-6.16.*-amd64, "rt" either'
check "a line no longer served" verdict /dev/null 1 "\
result${T}the-name,?,static,qemu-tcg,exitwatch,0,\"no longer served: no package linux-image-6.16.*-amd64, \"\"rt\"\" either\",0,thread,none
result${T}the-name,?,static,qemu-tcg,exitwatch-trace,0,\"no longer served: no package linux-image-6.16.*-amd64, \"\"rt\"\" either\",0,thread,none
trace${T}the-name,?,static,qemu-tcg,0,,,,,,thread,none,,,,,,,,,,,,,,,,,,,,,,,,,,
row${T}the-name${T}static${T}qemu-tcg${T}0${T}$unreached
tracerow${T}the-name${T}static${T}qemu-tcg${T}0${T}-${T}-${T}-${T}-${T}-${T}-${T}$unreached"
unreached=

check "a run cut off in the middle" verdict cut-off.log 1 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,2,R then vanished,2,thread,none
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,2,cut off after 2 runs,0,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}2${T}R then vanished: 2, cut off after 2 runs
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,0,no trace,0,thread,none
trace${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,0,,,,,,thread,none,,,,,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}0${T}-${T}-${T}-${T}-${T}-${T}-${T}no trace"

# The trace failed before its first run: its records count no run.
asked=1
open_fails="\
result${T}6.18.44,x86_64,static,qemu-tcg,exitwatch,1,failed: open: No such file or directory,1,thread,none
row${T}6.18.44 (x86_64)${T}static${T}qemu-tcg${T}1${T}failed: open: No such file or directory: 1
result${T}6.18.44,x86_64,static,qemu-tcg,exitwatch-trace,0,failed: open: No such file or directory,0,thread,none
trace${T}6.18.44,x86_64,static,qemu-tcg,0,,,,,,thread,none,,,,,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.18.44 (x86_64)${T}static${T}qemu-tcg${T}0${T}-${T}-${T}-${T}-${T}-${T}-${T}failed: open: No such file or directory"
check "no /proc of our own: the open fails, as it must" open-fails no-proc.log 0 "$open_fails"
check "the open fails where a verdict was due" verdict no-proc.log 1 "$open_fails"
# A verdict where the open had to fail would be about some other task.
asked=2
check "a verdict where the open had to fail" open-fails no-proc-mixed.log 1 "\
result${T}6.18.44,x86_64,static,qemu-tcg,exitwatch,2,failed: open: No such file or directory,1,thread,none
result${T}6.18.44,x86_64,static,qemu-tcg,exitwatch,2,R then vanished,1,thread,none
row${T}6.18.44 (x86_64)${T}static${T}qemu-tcg${T}2${T}failed: open: No such file or directory: 1, R then vanished: 1
result${T}6.18.44,x86_64,static,qemu-tcg,exitwatch-trace,0,failed: open: No such file or directory,0,thread,none
trace${T}6.18.44,x86_64,static,qemu-tcg,0,,,,,,thread,none,,,,,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.18.44 (x86_64)${T}static${T}qemu-tcg${T}0${T}-${T}-${T}-${T}-${T}-${T}-${T}failed: open: No such file or directory"

asked=3
whole_trace="\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,R vanished,2,thread,none
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,S vanished,1,thread,none
trace${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,3,0,0,1171.5,2179.1,17024,thread,none,0.0000,0.5615,0.0000,0.5615,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}0.0% (0.0-56.1%)${T}-${T}0.0% (0.0-56.1%)${T}-${T}1171.5 us${T}17024 ns${T}"
check "a run missing from the log" verdict run-missing.log 1 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,2,R then vanished,2,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}2${T}R then vanished: 2, run 3 where run 2 was due, 2 of 3 runs reported
$whole_trace"
check "a kernel message written into a course" verdict garbled-course.log 1 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,3,R then vanished,2,thread,none
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,3,unreadable,1,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}R then vanished: 2, unreadable: 1, run 2 unreadable
$whole_trace"
check "a kernel message written into the trace's summary" verdict garbled-summary.log 1 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,3,R then vanished,3,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}R then vanished: 3
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,0,unreadable summary,0,thread,none
trace${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,0,,,,,,thread,none,,,,,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}0${T}-${T}-${T}-${T}-${T}-${T}-${T}unreadable summary"
check "more runs than asked for" verdict recorded.log 1 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,3,R then vanished,3,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}R then vanished: 3, 3 of 2 runs reported
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,R vanished,2,thread,none
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,3,S vanished,1,thread,none
trace${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,3,0,0,1171.5,2179.1,17024,thread,none,0.0000,0.5615,0.0000,0.5615,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}0.0% (0.0-56.1%)${T}-${T}0.0% (0.0-56.1%)${T}-${T}1171.5 us${T}17024 ns${T}3 of 2 runs traced" "" 2
# X once and Z twice in 4000 runs: neither prints as never, and a half rounds up.
check "shares to a tenth of a percent" verdict shares.log 0 "\
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch,3,R then vanished,3,thread,none
row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}R then vanished: 3
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,4000,R vanished,2,thread,none
result${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,exitwatch-trace,4000,S vanished,1,thread,none
trace${T}6.12.117+deb13-amd64,x86_64,static,qemu-tcg,4000,1,2,1171.5,2179.1,17024,thread,none,0.0000,0.0014,0.0001,0.0018,,,,,,,,,,,,,,,,,,,,,,
tracerow${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}4000${T}<0.1% (0.0-0.1%)${T}-${T}0.1% (0.0-0.2%)${T}-${T}1171.5 us${T}17024 ns${T}" "" ""

# A field with a comma or a quote is quoted, as CSV wants.
check "CSV quoting" verdict panicked.log 1 "\
result${T}the-name,?,static,qemu-tcg,exitwatch,0,\"did not report: a \"\"quoted\"\", listed reason\",0,thread,none
result${T}the-name,?,static,qemu-tcg,exitwatch-trace,0,\"did not report: a \"\"quoted\"\", listed reason\",0,thread,none
trace${T}the-name,?,static,qemu-tcg,0,,,,,,thread,none,,,,,,,,,,,,,,,,,,,,,,,,,,
row${T}the-name${T}static${T}qemu-tcg${T}0${T}did not report: a \"quoted\", listed reason
tracerow${T}the-name${T}static${T}qemu-tcg${T}0${T}-${T}-${T}-${T}-${T}-${T}-${T}did not report: a \"quoted\", listed reason" 'a "quoted", listed reason'

exit $failed
