#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# The pages in docs/ quote what some of the project's scripts print from the
# data kept beside them; each quote stands between
#   <!-- made by: COMMAND -->           (the output as it is, Markdown)
#   <!-- made by, fenced: COMMAND -->   (the output in a ``` block)
# and <!-- end -->, and must be what COMMAND prints now, run from the
# source folder: a page cannot drift from its data or its script. Only the
# kernel-check scripts may be named.
#   docs_made_test.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: docs_made_test.sh SOURCE_DIR}" || exit 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
quotes=0
for page in docs/*.md; do
    # Each quote: its command on one line, then its text, into numbered files.
    rm -f "$scratch"/quote.*
    awk -v dir="$scratch" '
        /^<!-- made by(, fenced)?: .* -->$/ {
            n++; cmd = $0; fenced = cmd ~ /^<!-- made by, fenced: /
            sub(/^<!-- made by(, fenced)?: /, "", cmd); sub(/ -->$/, "", cmd)
            print (fenced ? "fenced " : "plain ") cmd > (dir "/quote." n ".cmd"); close(dir "/quote." n ".cmd")
            printf "" > (dir "/quote." n ".text"); inside = 1; next
        }
        inside && /^<!-- end -->$/ { inside = 0; close(dir "/quote." n ".text"); next }
        inside { print >> (dir "/quote." n ".text") }
        END { if (inside) { print "a quote without its end" > (dir "/quote.open"); } }' "$page"
    if [ -e "$scratch/quote.open" ]; then
        echo "FAIL: $page: a quote without <!-- end -->"
        failed=1
    fi
    for cmdfile in "$scratch"/quote.*.cmd; do
        [ -e "$cmdfile" ] || continue
        quotes=$((quotes + 1))
        read -r how cmd <"$cmdfile"
        case $cmd in
        kernel-check/*) ;;
        *) echo "FAIL: $page: a quote made by '$cmd', which is no kernel-check script"; failed=1; continue ;;
        esac
        # shellcheck disable=SC2086 # the command's words
        if ! out=$($cmd 2>&1); then
            echo "FAIL: $page: '$cmd' failed: $out"
            failed=1
            continue
        fi
        if [ "$how" = fenced ]; then out=$(printf '```\n$ %s\n%s\n```' "$cmd" "$out"); fi
        if ! diff -u <(printf '%s\n' "$out") "${cmdfile%.cmd}.text" >"$scratch/diff"; then
            echo "FAIL: $page: the quote of '$cmd' is not what it prints now (- now, + the page):"
            cat "$scratch/diff"
            failed=1
        else
            echo "ok: $page: $cmd"
        fi
    done
done
[ $quotes -gt 0 ] || { echo "FAIL: no quote found in docs/"; failed=1; }
exit $failed
