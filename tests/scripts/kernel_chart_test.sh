#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The kernel-line chart draws the CSV's shares and intervals, or the
# letters' lengths, test kernels only, each in its panel (the ending) and
# series (plain, or with a waiter), by kernel line in version order (6.1
# before 6.9, 6.9 before 6.12), and reads a quoted field's comma as part of
# the field. Without gnuplot: the points it would draw.
#   kernel_chart_test.sh SOURCE_DIR
set -u
chart="${1:?usage: kernel_chart_test.sh SOURCE_DIR}/kernel-check/lines-chart"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

header=$(awk -v header=trace-summary -f "$1/kernel-check/summarise.awk")
# kernel machine build where runs x z ending witnesses x_low x_high z_low z_high unavailable,
# then how long Z and X lasted: "measured_us,estimated_ns,low_ns,high_ns" each
row() {
    printf '%s,%s,%s,%s,%s,%s,%s,1.0,2.0,1000,%s,%s,%s,%s,%s,%s,%s,,,,,,,,,,,,,2000,%s,%s\n' "${@:1:14}" \
        "${15:-,,,}" "${16:-,,,}"
}
{
    echo "$header"
    row 7.0.3+deb13-amd64 x86_64 static qemu-tcg 200 20 2 thread none 0.0657 0.1484 0.0027 0.0357 ""
    row 6.12.117+deb13-amd64 x86_64 static qemu-tcg 200 100 33 thread none 0.4314 0.5686 0.1200 0.2236 ""
    row 6.12.117+deb13-amd64 x86_64 static qemu-tcg 200 90 114 thread pidfd-wait 0.3838 0.5185 0.5010 0.6355 "" \
        ",1140,1002,1271" ",900,768,1037"
    row 5.10.0-32-arm64 aarch64 static-arm64 qemu-tcg 200 46 0 leader none 0.1766 0.2932 0.0000 0.0188 \
        '"a reason, with a comma"' ",,," ",460,353,586"
    row 6.1.0-50-rt-amd64 x86_64 static qemu-tcg 200 141 1 exec none 0.6380 0.7631 0.0009 0.0276 "" \
        ",10,2,55" "2570.3,,,"
    # Asking the reader's witnesses: in the tables, not in the chart.
    row 6.1.0-50-rt-amd64 x86_64 static qemu-tcg 200 41 0 exec "\"pidfd,kill,path\"" 0.15 0.26 0.0 0.0188 ""
    row 6.9.7+deb13-amd64 x86_64 static qemu-tcg 200 10 0 thread none 0.0274 0.0898 0.0000 0.0188 ""
    # Not drawn: the running kernel, a kernel that traced nothing, and a
    # trace asking some other set of witnesses.
    row 6.18.44 x86_64 static running 200 120 10 thread none 0.5 0.6 0.02 0.09 ""
    row 6.16.12+deb13-amd64 x86_64 static qemu-tcg 0 "" "" thread none "" "" "" "" ""
    row 6.12.117+deb13-amd64 x86_64 static qemu-tcg 200 1 1 thread kill 0.0 0.1 0.0 0.1 "" ",5,0,9" ",5,0,9"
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
# and high, then X's (percent); then Z's length and X's (us), where the
# CSV has one.
points="\
leader|arm64|5.10|0.00 0.00 1.88|23.00 17.66 29.32||0.460 0.353 0.586
exec|rt-amd64|6.1|0.50 0.09 2.76|70.50 63.80 76.31|0.010 0.002 0.055|2570.300 2570.300 2570.300
thread|amd64|6.9|0.00 0.00 1.88|5.00 2.74 8.98||
thread|amd64|6.12|16.50 12.00 22.36|50.00 43.14 56.86||
thread|amd64 + waiter|6.12|57.00 50.10 63.55|45.00 38.38 51.85|1.140 1.002 1.271|0.900 0.768 1.037
thread|amd64|7.0|1.00 0.27 3.57|10.00 6.57 14.84||"
for what in Z X Z-length X-length; do
    field=$(case $what in Z) echo 4 ;; X) echo 5 ;; Z-length) echo 6 ;; X-length) echo 7 ;; esac)
    expected=$(awk -F '|' -v f="$field" -v OFS='\t' '$f != "" { split($f, v, " "); print $1, $2, $3, v[1], v[2], v[3] }' <<<"$points")
    check "$what, by kernel line" 0 "$expected" "$chart" --points "$scratch/summary.csv" $what
done
check "a letter that is neither" 2 "" "$chart" --points "$scratch/summary.csv" R
check "a length of neither" 2 "" "$chart" --points "$scratch/summary.csv" R-length
check "no SVG to draw to" 2 "" "$chart" "$scratch/summary.csv" Z
# A CSV from before the lengths were kept draws shares, and says it has no
# lengths.
cut -d , -f 1-29 "$scratch/summary.csv" >"$scratch/older.csv"
check "an older CSV: its shares" 0 "$("$chart" --points "$scratch/summary.csv" Z)" "$chart" --points "$scratch/older.csv" Z
check "an older CSV: no lengths" 1 "" "$chart" --points "$scratch/older.csv" Z-length
echo "$header" >"$scratch/empty.csv"
check "no test kernel in the CSV: nothing to draw" 1 "" "$chart" "$scratch/empty.csv" Z "$scratch/none.svg"
exit $failed
