#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# A whole run costs at most 1.3 times the instructions of doing nothing (both
# counted by callgrind) and at most 2 MiB of peak resident memory.
set -u
binary=$1
reference=$2

source "$(dirname "$0")/../scripts/measure.sh"

ours=$(instructions "$binary")
base=$(instructions "$reference")
rss=$(peak_kib "$binary")
echo "instructions: exitwatch ${ours:-?}, reference ${base:-?} ($reference)"
echo "peak resident set: ${rss:-?} KiB (limit 2048)"
awk -v a="$ours" -v b="$base" -v rss="$rss" 'BEGIN {
    if (a == "" || b == "" || rss == "") { print "FAIL: a measurement is missing"; exit 1 }
    printf "instruction ratio: %.3f (limit 1.300)\n", a / b
    if (a / b > 1.3) { print "FAIL: instruction ratio"; exit 1 }
    if (rss + 0 > 2048) { print "FAIL: peak resident set"; exit 1 }
}'
