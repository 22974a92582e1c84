#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# A whole run costs at most 1.3 times the instructions of doing nothing (both
# counted by callgrind) and at most 2 MiB of peak resident memory.
set -u
binary=$1
reference=$2

# shellcheck source=bench/measure.sh
source "$(dirname "$0")/../../bench/measure.sh"

ours=$(instructions "$binary")
base=$(instructions "$reference")
rss=$(peak_kib "$binary")
echo "instructions: exitwatch ${ours:-?}, reference ${base:-?} ($reference)"
echo "peak resident set: ${rss:-?} KiB (limit 2048)"
r=$(ratio "$ours" "$base") && [ -n "$rss" ] || { echo "FAIL: a measurement is missing"; exit 1; }
echo "instruction ratio: $r (limit 1.300)"
at_most "$r" 1.3 || { echo "FAIL: instruction ratio"; exit 1; }
at_most "$rss" 2048 || { echo "FAIL: peak resident set"; exit 1; }
