#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-compare on two small trace-summary.csv files whose differences are
# worked out by hand: a share beyond the 95% bound either way and one
# within it, a trace only one file holds, the running kernel's trace and an
# empty row left out, a quoted comma kept inside its field; and no trace in
# common is an error.
#   kernel_compare_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: kernel_compare_test.sh SOURCE_DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
# The header of a CSV from before the lengths were kept: its first 29 columns.
header=$(awk -v header=trace-summary -f kernel-check/summarise.awk | cut -d , -f 1-29)

# A row: kernel where runs x_seen z_seen read_ns ending witnesses [unavailable]
row() {
    printf '%s,x86_64,static,%s,%s,%s,%s,100.0,200.0,%s,%s,%s,0,1,0,1,%s,,,,,,,,,,,,\n' "$1" "$2" "$3" "$4" "$5" "$6" \
        "$7" "$8" "${9:-}"
}
{
    echo "$header"
    row 6.12 qemu-tcg 200 100 10 1000 thread none
    row 6.12 qemu-tcg 200 100 10 1000 leader '"pidfd,kill,path"' '"pidfd: pidfd_open: Invalid argument, or not"'
    row 6.12 qemu-tcg 200 100 50 4000 group none
    row 6.12 qemu-tcg 200 100 10 1000 exec none
    row 6.18 running 200 0 0 1000 thread none
    row 6.12 qemu-tcg 0 0 0 0 process none
} >"$scratch/first.csv"
{
    echo "$header"
    # X: 100 to 150 of 200 is beyond the bound (z = 5.16), 100 to 105 within
    # it (z = 0.50), 100 to 60 beyond it, lower (z = -4.08).
    # Z: 10 to 30 beyond it (z = 3.33), 10 to 12 within, 50 to 50 the same.
    row 6.12 qemu-tcg 200 150 30 500 thread none
    row 6.12 qemu-tcg 200 105 12 1000 leader '"pidfd,kill,path"' '"pidfd: pidfd_open: Invalid argument, or not"'
    row 6.12 qemu-tcg 200 60 50 2000 group none
    row 6.18 running 200 200 200 9000 thread none
    row 6.12 qemu-tcg 0 0 0 0 process none
    row 7.3 qemu-tcg 200 200 200 1 thread none
} >"$scratch/second.csv"
cat >"$scratch/expected" <<'EOF'
traces in both: 3
X: beyond the 95% bound in 2 (66.7%), 1 of them higher in the second; median difference +2.5 points
Z: beyond the 95% bound in 1 (33.3%), 1 of them higher in the second; median difference +1.0 points
median reading time, second over first: median ratio 0.500
lengths: not in both files
EOF
if ! kernel-check/compare "$scratch/first.csv" "$scratch/second.csv" >"$scratch/out" 2>&1; then
    echo "FAIL: kernel-compare failed: $(cat "$scratch/out")" >&2
    failed=1
elif ! diff -u "$scratch/expected" "$scratch/out" >&2; then
    echo "FAIL: kernel-compare's figures (above)" >&2
    failed=1
fi

# Files that keep how long a letter lasted: the estimates against the
# shares, over the traces both estimated. X: thread's shares and lengths
# both apart (0.57 < 0.68, 684 < 860 ns), group's shares apart but not its
# lengths (907 < 1140), exec's neither; factors between the runs 1.5, 1.5
# and 1.2 for the shares, 1.67, 1.0 and 1.1 for the lengths. Z: estimated
# in the thread's trace alone, shares apart, lengths not; 3 and 1.11.
# kernel ending runs x x_low x_high z z_low z_high, then "ns,low,high" of Z and of X
with_lengths() {
    printf '%s,x86_64,static,qemu-tcg,%s,%s,%s,100.0,200.0,1000,%s,none,%s,%s,%s,%s,,,,,,,,,,,,,,2000,,%s,,%s\n' \
        "$1" "$3" "$4" "$7" "$2" "$5" "$6" "$8" "$9" "${10}" "${11}"
}
header=$(awk -v header=trace-summary -f kernel-check/summarise.awk)
{
    echo "$header"
    with_lengths 6.12 thread 200 100 0.43 0.57 10 0.027 0.09 20,14,50 1000,860,1140
    with_lengths 6.12 group 200 100 0.43 0.57 0 0 0.0188 ,, 1000,860,1140
    with_lengths 6.12 exec 200 10 0.028 0.09 0 0 0.0188 ,, 50,27,90
} >"$scratch/first-lengths.csv"
{
    echo "$header"
    with_lengths 6.12 thread 200 150 0.68 0.80 30 0.107 0.207 18,13,25 600,516,684
    with_lengths 6.12 group 200 150 0.68 0.80 0 0 0.0188 ,, 1000,907,1067
    with_lengths 6.12 exec 200 12 0.035 0.1 0 0 0.0188 ,, 55,31,100
} >"$scratch/second-lengths.csv"
cat >"$scratch/expected" <<'EOF'
X, where both estimated its length (3 traces): intervals apart for the shares in 2 (66.7%), for the lengths in 1 (33.3%); median factor between the runs: shares 1.50, lengths 1.10 (3 traces)
Z, where both estimated its length (1 traces): intervals apart for the shares in 1 (100.0%), for the lengths in 0 (0.0%); median factor between the runs: shares 3.00, lengths 1.11 (1 traces)
EOF
if ! kernel-check/compare "$scratch/first-lengths.csv" "$scratch/second-lengths.csv" >"$scratch/out" 2>&1; then
    echo "FAIL: kernel-compare failed on lengths: $(cat "$scratch/out")" >&2
    failed=1
elif ! tail -n 2 "$scratch/out" | diff -u "$scratch/expected" - >&2; then
    echo "FAIL: kernel-compare's lengths (above)" >&2
    failed=1
fi

# Nothing in common: an error, not a comparison of nothing.
{ echo "$header"; row 7.3 qemu-tcg 200 1 1 1 thread none; } >"$scratch/other.csv"
rc=0
kernel-check/compare "$scratch/first.csv" "$scratch/other.csv" >"$scratch/out" 2>&1 || rc=$?
if [ $rc != 1 ] || ! grep -q 'no test kernel trace is in both files' "$scratch/out"; then
    echo "FAIL: no trace in common: status $rc, $(cat "$scratch/out")" >&2
    failed=1
fi

[ $failed = 0 ] && echo "kernel compare: all cases passed"
exit $failed
