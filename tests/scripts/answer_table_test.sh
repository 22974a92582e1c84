#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# bench/answer-table on the built trace, a few runs of each ending: a
# Markdown table of one row per ending, every cell of its kind (a share, a
# length, a time: every witness answers in every run), so that a summary
# line the table can no longer find shows as a failure, not as a blank or
# "never".
#   answer_table_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=${1:?usage: answer_table_test.sh SOURCE_DIR BUILD_DIR}
build_dir=${2:?usage: answer_table_test.sh SOURCE_DIR BUILD_DIR}
table=$("$source_dir/bench/answer-table" 5 "$build_dir") || { echo "FAIL: answer-table exited $?"; exit 1; }
status=0
rows=$(grep -c '^| `[a-z]*` |' <<<"$table")
[ "$rows" = 6 ] || { echo "FAIL: $rows rows of endings, not 6"; status=1; }
share='[0-9]+\.[0-9]%'
time='-?[0-9]+\.[0-9] us'
while IFS='|' read -r _ ending what z lasts x end in hup kill path waiter _; do
    for cell in "$z" "$x" "$waiter"; do
        [[ $cell =~ ^\ ($share)\ $ ]] || { echo "FAIL: $ending: '$cell' is not a share"; status=1; }
    done
    [[ $lasts =~ ^\ ([0-9]+\ us|one\ reading|-)\ $ ]] || { echo "FAIL: $ending: '$lasts' is not a length"; status=1; }
    for cell in "$end" "$in" "$hup" "$kill" "$path"; do
        [[ $cell =~ ^\ ($time)\ $ ]] || { echo "FAIL: $ending: '$cell' is not a time"; status=1; }
    done
    [ -n "$what" ] || { echo "FAIL: $ending: says not what ends"; status=1; }
done < <(grep '^| `[a-z]*` |' <<<"$table")
[ $status = 0 ] && echo "the table: 6 rows, every cell of its kind"
exit $status
