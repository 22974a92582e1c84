#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-check's rows on recorded console logs: every row's records are
# kept, a row that passed is not reported, and each one that failed (a
# kernel that panicked, one never booted) and each chart not drawn is said
# at the end, with the row's lines of the tables, and fails the check.
#   kernel_rows_test.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: kernel_rows_test.sh SOURCE_DIR}" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
logs=tests/data/kernel-logs
T=$'\t'

check() {  # what status expected-report: the rows are already summarised
    local rc=0 report
    report=$(report_failures 2>&1 >/dev/null) || rc=$?
    if [ "$rc" != "$2" ] || [ "$report" != "$3" ]; then
        echo "FAIL: $1: status $rc (wanted $2)"
        diff <(echo "$3") <(echo "$report")
        failed=1
    else
        echo "ok: $1"
    fi
}

source kernel-check/rows.sh
row_records passed qemu-tcg "$logs/recorded.log" -v build=static -v expect=verdict -v asked=3
check "a row that passed" 0 ""
grep -q "^row${T}6.12.117+deb13-amd64 (x86_64)${T}static${T}qemu-tcg${T}3${T}R then vanished: 3$" "$work/records" ||
    { echo "FAIL: the row that passed is not in the records"; failed=1; }

row_records panicked qemu-tcg "$logs/panicked.log" -v build=static -v expect=verdict -v why="no report within 150 s"
row_records unserved qemu-tcg "" -v build=static -v unreached="no longer served: no package linux-image-9.9.*-amd64"
failures+=("the chart build/kernel-check/lines-Z.svg")
check "two rows and a chart that failed" 1 "\
kernel-check failed in:
panicked (qemu-tcg), console log $logs/panicked.log:
    panicked static qemu-tcg 0 did not report: no report within 150 s
    panicked static qemu-tcg 0 - - - - - - did not report: no report within 150 s
unserved (qemu-tcg):
    unserved static qemu-tcg 0 no longer served: no package linux-image-9.9.*-amd64
    unserved static qemu-tcg 0 - - - - - - no longer served: no package linux-image-9.9.*-amd64
the chart build/kernel-check/lines-Z.svg"
[ "$(grep -c '^row' "$work/records")" = 3 ] || { echo "FAIL: not every row's records were kept"; failed=1; }

# A guest whose account disagreed: the report repeats that account and
# what its events held, and not the accounts that agreed in all.
failures=()
sed 's/^\(@@ account ending group witnesses pidfd-wait\) agreed 3 checked 3/\1 agreed 0 checked 3: run 1: no sched_switch of task 204 after its exit\n@@ account detail: lost: overrun 0, commit overrun 0, dropped 0 in 2 per-CPU stats; 0 lines of lost events/' \
    "$logs/guest-endings.log" >"$work/disagreed.log"
row_records disagreed qemu-tcg "$work/disagreed.log" -v build=static-arm64 -v expect=verdict -v asked=3 \
    -v endings="thread leader group exec process autoreap"
report=$(report_failures 2>&1 >/dev/null)
expected="    @@ account ending group witnesses pidfd-wait agreed 0 checked 3: run 1: no sched_switch of task 204 after its exit
    @@ account detail: lost: overrun 0, commit overrun 0, dropped 0 in 2 per-CPU stats; 0 lines of lost events"
if [ "$(grep '    @@ account' <<<"$report")" != "$expected" ]; then
    echo "FAIL: a guest's account that disagreed, in the report:"
    diff <(echo "$expected") <(grep '    @@ account' <<<"$report")
    failed=1
else
    echo "ok: a guest's account that disagreed, in the report"
fi
exit $failed
