#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The bench's and the cost test's measurements give a figure or fail: a
# program that crashed, printed nothing or was never counted must not come
# out as a ratio of 0.000 (or -nan), which would pass any limit.
#   measure_test.sh SOURCE_DIR
set -uo pipefail
source "${1:?usage: measure_test.sh SOURCE_DIR}/scripts/measure.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# A stand-in for exitwatch-trace printing $1 as its summary line, exiting $2.
fake_trace() {  # name summary status
    printf '#!/bin/sh\necho %q\nexit %s\n' "$2" "$3" >"$scratch/$1"
    chmod +x "$scratch/$1"
}
fake_trace good '{"summary": {"runs": 50, "read_ns": {"median": 2900}}}' 0
fake_trace null '{"summary": {"runs": 50, "read_ns": {"median": null}}}' 0
fake_trace silent '' 0
fake_trace crashed '{"summary": {"runs": 50, "read_ns": {"median": 2900}}}' 139

# what | command | status | output
cases=(
    "a counted program|instructions /bin/true|0|[0-9]+"
    "a program that does not exist|instructions $scratch/none|1|"
    "peak memory of a program|peak_kib /bin/true|0|[0-9]+"
    "peak memory of a program that does not exist|peak_kib $scratch/none|1|"
    "peak memory of a program killed by a signal|peak_kib sh -c 'kill -SEGV \$\$'|1|"
    "peak memory of a program whose status is a verdict|peak_kib false|0|[0-9]+"
    "a trace's reading|trace_read_ns $scratch/good|0|2900"
    "a trace with no reading timed|trace_read_ns $scratch/null|1|"
    "a trace that printed nothing|trace_read_ns $scratch/silent|1|"
    "a trace that crashed|trace_read_ns $scratch/crashed|1|"
    "a ratio|ratio 10 4|0|2\.500"
    "a ratio of a figure to nothing|ratio 10 ''|1|"
    "a ratio of nothing to nothing|ratio '' ''|1|"
    "a ratio of nothing to a figure|ratio '' 4|1|"
    "a ratio of zero|ratio 0 4|1|"
    "a ratio to zero|ratio 4 0|1|"
    "a ratio of words|ratio -nan 4|1|"
    "at most, below|at_most 1.2 1.3|0|"
    "at most, above|at_most 1.31 1.3|1|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what command status expected <<<"$c"
    rc=0
    out=$(eval "$command" 2>/dev/null) || rc=$?
    if [ "$rc" != "$status" ] || ! [[ $out =~ ^${expected}$ ]]; then
        echo "FAIL: $what: status $rc (wanted $status), output '$out'"
        failed=1
    else
        echo "ok: $what"
    fi
done
exit $failed
