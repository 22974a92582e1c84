#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The kernel-line chart draws the CSV's shares and intervals, test kernels
# only, each in its panel and series, by kernel line in version order (6.1
# before 6.9, 6.9 before 6.12), and reads a quoted field's comma as part of
# the field. Without gnuplot: the points it would draw.
#   kernel_chart_test.sh SOURCE_DIR
set -u
chart="${1:?usage: kernel_chart_test.sh SOURCE_DIR}/kernel-check/lines-chart"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

header=$(awk -v header=trace-summary -f "$1/kernel-check/summarise.awk")
# kernel machine build where runs x z ending witnesses x_low x_high z_low z_high unavailable
row() {
    printf '%s,%s,%s,%s,%s,%s,%s,1.0,2.0,1000,%s,%s,%s,%s,%s,%s,%s,,,,,,,,,,,,\n' "$@"
}
{
    echo "$header"
    row 7.0.3+deb13-amd64 x86_64 static qemu-tcg 200 20 2 thread none 0.0657 0.1484 0.0027 0.0357 ""
    row 6.12.117+deb13-amd64 x86_64 static qemu-tcg 200 100 33 thread none 0.4314 0.5686 0.1200 0.2236 ""
    row 6.12.117+deb13-amd64 x86_64 static qemu-tcg 200 90 114 thread pidfd-wait 0.3838 0.5185 0.5010 0.6355 ""
    row 5.10.0-32-arm64 aarch64 static-arm64 qemu-tcg 200 46 0 leader "\"pidfd,kill,path\"" 0.1766 0.2932 0.0000 0.0188 \
        '"pidfd: pidfd_open: Invalid argument, as before 6.9; pidfd-wait: pidfd_open: Invalid argument"'
    row 6.1.0-50-rt-amd64 x86_64 static qemu-tcg 200 141 1 exec "\"pidfd,kill,path\"" 0.6380 0.7631 0.0009 0.0276 ""
    row 6.9.7+deb13-amd64 x86_64 static qemu-tcg 200 10 0 thread none 0.0274 0.0898 0.0000 0.0188 ""
    # Not drawn: the running kernel, a kernel that traced nothing, and a
    # trace asking some other set of witnesses.
    row 6.18.44 x86_64 static running 200 120 10 thread none 0.5 0.6 0.02 0.09 ""
    row 6.16.12+deb13-amd64 x86_64 static qemu-tcg 0 "" "" thread none "" "" "" "" ""
    row 6.12.117+deb13-amd64 x86_64 static qemu-tcg 200 1 1 thread kill 0.0 0.1 0.0 0.1 ""
    # Nor a waiter that the kernel could not make: that run had none.
    row 6.1.0-50-amd64 x86_64 static qemu-tcg 200 33 0 thread pidfd-wait 0.12 0.22 0.0 0.0188 \
        "pidfd-wait: pidfd_open: Invalid argument"
} >"$scratch/summary.csv"

check() {  # what status expected command...
    local what=$1 status=$2 expected=$3 out rc=0
    shift 3
    out=$("$@" 2>"$scratch/err") || rc=$?
    if [ "$rc" != "$status" ] || [ "$out" != "$expected" ]; then
        echo "FAIL: $what: status $rc (wanted $status)"
        diff <(echo "$expected") <(echo "$out")
        cat "$scratch/err"
        failed=1
    else
        echo "ok: $what"
    fi
}

# Each point drawn, in order: panel, series, line, then the Z share, low
# and high, then X's (percent).
points="\
leader|arm64|5.10|0.00 0.00 1.88|23.00 17.66 29.32
exec|rt-amd64|6.1|0.50 0.09 2.76|70.50 63.80 76.31
waiter|amd64|6.9|0.00 0.00 1.88|5.00 2.74 8.98
waiter|amd64|6.12|16.50 12.00 22.36|50.00 43.14 56.86
waiter|amd64 + waiter|6.12|57.00 50.10 63.55|45.00 38.38 51.85
waiter|amd64|7.0|1.00 0.27 3.57|10.00 6.57 14.84"
for letter in Z X; do
    field=$([ $letter = Z ] && echo 4 || echo 5)
    expected=$(awk -F '|' -v f="$field" -v OFS='\t' '{ split($f, v, " "); print $1, $2, $3, v[1], v[2], v[3] }' <<<"$points")
    check "the $letter shares, by kernel line" 0 "$expected" "$chart" --points "$scratch/summary.csv" $letter
done
check "a letter that is neither" 2 "" "$chart" --points "$scratch/summary.csv" R
check "no SVG to draw to" 2 "" "$chart" "$scratch/summary.csv" Z
echo "$header" >"$scratch/empty.csv"
check "no test kernel in the CSV: nothing to draw" 1 "" "$chart" "$scratch/empty.csv" Z "$scratch/none.svg"
exit $failed
