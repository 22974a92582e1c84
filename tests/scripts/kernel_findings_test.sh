#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-findings on a small trace-summary.csv whose statements are worked
# out by hand: four test kernels, one before 6.9; the shares, names and
# lengths of the plain traces; what the reader's witnesses and a waiter
# changed against them, a waiter the kernel could not make left out; the
# running kernel and a trace with no run ignored. And an empty file and
# bad usage.
#   kernel_findings_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: kernel_findings_test.sh SOURCE_DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
header=$(awk -v header=trace-summary -f kernel-check/summarise.awk)

# kernel where runs x z ending witnesses unavailable end_read, then how long
# Z and X lasted: "measured_us,estimated_ns,low_ns,high_ns" each
row() {
    printf '%s,x86_64,static,%s,%s,%s,%s,100.0,200.0,1000,%s,%s,0,1,0,1,%s,,,,,,,,,,,,,%s,%s,%s\n' "$1" "$2" "$3" "$4" "$5" \
        "$6" "$7" "$8" "$9" "${10:-,,,}" "${11:-,,,}"
}
none='pidfd-wait: pidfd_open: Invalid argument'
{
    echo "$header"
    row 6.1.0-50-amd64 qemu-tcg 200 60 0 thread none "" 20000 ",,," ",6000,4700,7500"
    row 6.1.0-50-amd64 qemu-tcg 200 20 0 thread '"pidfd,kill,path"' "pidfd: pidfd_open: Invalid argument" 25000
    row 6.1.0-50-amd64 qemu-tcg 200 100 0 thread pidfd-wait "$none" 20000
    row 6.1.0-50-amd64 qemu-tcg 200 50 200 leader none "" 20000 "3000.0,,," ",5000,4000,6000"
    row 6.1.0-50-amd64 qemu-tcg 200 40 200 leader '"pidfd,kill,path"' "" 25000
    row 6.1.0-50-amd64 qemu-tcg 200 150 200 leader pidfd-wait "" 20000
    row 6.12.117+deb13-amd64 qemu-tcg 200 100 20 thread none "" 10000 ",1000,650,1500" ",5000,4300,5700"
    row 6.12.117+deb13-amd64 qemu-tcg 200 60 10 thread '"pidfd,kill,path"' "" 15000
    row 6.12.117+deb13-amd64 qemu-tcg 200 100 120 thread pidfd-wait "" 10000
    row 6.12.117+deb13-amd64 qemu-tcg 200 80 200 leader none "" 10000 "2500.0,,," ",4000,3400,4700"
    row 6.12.117+deb13-amd64 qemu-tcg 200 80 200 leader '"pidfd,kill,path"' "" 15000
    row 6.12.117+deb13-amd64 qemu-tcg 200 80 200 leader pidfd-wait "" 10000
    row 6.12.117+deb13-arm64 qemu-tcg 200 30 0 thread none "" 50000 ",,," ",7500,5300,10400"
    row 6.12.117+deb13-arm64 qemu-tcg 200 30 0 thread '"pidfd,kill,path"' "" 60000
    row 6.12.117+deb13-arm64 qemu-tcg 200 30 60 thread pidfd-wait "" 50000
    row 6.12.117+deb13-arm64 qemu-tcg 200 10 200 leader none "" 50000 "4000.0,,," ",2500,1400,4500"
    row 6.12.117+deb13-arm64 qemu-tcg 200 10 200 leader '"pidfd,kill,path"' "" 60000
    row 6.12.117+deb13-arm64 qemu-tcg 200 10 200 leader pidfd-wait "" 50000
    row 7.3.4+deb13-amd64 qemu-tcg 200 40 8 thread none "" 10000 ",400,200,800" ",2000,1500,2600"
    row 7.3.4+deb13-amd64 qemu-tcg 200 20 200 leader none "" 10000 "2000.0,,," ",1000,600,1600"
    # Not counted: the running kernel, and a trace that ran nothing.
    row 6.18.44 running 200 200 200 thread none "" 9 "1.0,,," "1.0,,,"
    row 7.2.12+deb13-amd64 qemu-tcg 0 "" "" thread none "" ""
} >"$scratch/summary.csv"
cat >"$scratch/expected" <<'EOF'
4 test kernels, 1 of them before 6.9; one reading at the end took 10 us to 50 us (the plain traces' medians).

Each ending traced plain:

| ending | `Z`, before 6.9 | `Z`, from 6.9 | `X` | `Z` lasted | `X` lasted |
|---|---|---|---|---|---|
| `thread` | on none of 1 kernels | on 2 of 3 kernels: 6.12 amd64 20/200, 7.3 amd64 8/200 | on all 4 kernels, 15.0% to 50.0% of runs | ~0.4 us to 1.0 us on 2 | ~2.0 us to 7.5 us on 4 |
| `leader` | on 1 of 1 kernels: 6.1 amd64 200/200 | on all 3 kernels: 6.12 amd64 200/200, 6.12 arm64 200/200, 7.3 amd64 200/200 | on all 4 kernels, 5.0% to 40.0% of runs | measured 2000 us to 4000 us on 4 | ~1.0 us to 5.0 us on 4 |

What asking changed, against the plain trace of the same ending on the same kernel (kernels where the share
rose or fell beyond the 95% bound of a two-proportion test; unavailable: the kernel could not give the witness):

| ending | `Z`, asking `pidfd,kill,path` | `Z`, with a waiter | `X`, asking `pidfd,kill,path` | `X`, with a waiter |
|---|---|---|---|---|
| `thread` | more on 0, fewer on 0, within on 3 | more on 2, fewer on 0, within on 0; unavailable on 1 | more on 0, fewer on 2, within on 1 | more on 0, fewer on 0, within on 2; unavailable on 1 |
| `leader` | more on 0, fewer on 0, within on 3 | more on 0, fewer on 0, within on 3 | more on 0, fewer on 0, within on 3 | more on 1, fewer on 0, within on 2 |
EOF
if ! kernel-check/findings "$scratch/summary.csv" >"$scratch/out" 2>&1; then
    echo "FAIL: kernel-findings failed: $(cat "$scratch/out")" >&2
    failed=1
elif ! diff -u "$scratch/expected" "$scratch/out" >&2; then
    echo "FAIL: kernel-findings' statements (above)" >&2
    failed=1
fi

# No test kernel, and bad usage: errors, not empty tables.
{ echo "$header"; row 6.18.44 running 200 1 1 thread none "" 9; } >"$scratch/running.csv"
for c in "1|$scratch/running.csv" "2|" "2|$scratch/missing.csv"; do
    IFS='|' read -r status file <<<"$c"
    rc=0
    # shellcheck disable=SC2086 # no file is no argument
    kernel-check/findings $file >"$scratch/out" 2>&1 || rc=$?
    if [ "$rc" != "$status" ] || [ -z "$(cat "$scratch/out")" ]; then
        echo "FAIL: kernel-findings ${file:-without a file}: status $rc (wanted $status), '$(cat "$scratch/out")'" >&2
        failed=1
    fi
done
[ $failed = 0 ] && echo "kernel findings: all cases passed"
exit $failed
