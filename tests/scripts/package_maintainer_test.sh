#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# make package names the MAINTAINER it is given, whatever characters the name
# holds (but make's own '$', written '$$' as in any make variable), and the
# placeholder when it is given none, even after a build that was given one. Runs in a copy of the tree, so the tree's own builds and
# dist/ are left alone.
#   package_maintainer_test.sh SOURCE_DIR
set -uo pipefail
source=${1:?usage: package_maintainer_test.sh SOURCE_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The tree's files: git's, or in an unpacked tarball all but the builds.
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -c) | tar -x -C "$scratch"
else
    tar -c -C "$source" --exclude=./build --exclude=./dist . | tar -x -C "$scratch"
fi
failed=0
placeholder=$(sed -n 's/^set(EXITWATCH_MAINTAINER "\(.*\)" CACHE.*/\1/p' "$source/CMakeLists.txt")
[ -n "$placeholder" ] || { echo "FAIL: no placeholder maintainer in CMakeLists.txt"; exit 1; }

# in order, on the same build: what | MAINTAINER | the Maintainer field
cases=(
    "a name with an apostrophe|Seán O'Brien <sean@example.org>|Seán O'Brien <sean@example.org>"
    "then none: the placeholder again||$placeholder"
    "a name with the shell's characters|A \"B\" \`c\`; d & e\\f <g@example.org>|A \"B\" \`c\`; d & e\\f <g@example.org>"
    "then none once more||$placeholder"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what maintainer wanted <<<"$c"
    if [ -n "$maintainer" ]; then set -- MAINTAINER="$maintainer"; else set --; fi
    if ! (cd "$scratch" && make package PACKAGES=native "$@") >"$scratch/log" 2>&1; then
        echo "FAIL: $what: make package failed:"
        tail -n 5 "$scratch/log"
        failed=1
        continue
    fi
    got=$(dpkg-deb -f "$scratch"/dist/exitwatch_*_amd64.deb Maintainer)
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: $what: Maintainer: '$got', wanted '$wanted'"
        failed=1
    else
        echo "ok: $what"
    fi
done
exit $failed
