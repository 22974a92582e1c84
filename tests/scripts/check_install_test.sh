#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# packaging/check-install fails, naming it, whenever one installed file is
# missing or unusable, and passes a whole installation.
#   check_install_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source=${1:?usage: check_install_test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: check_install_test.sh SOURCE_DIR BUILD_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

install_into() {  # root
    mkdir -p "$1/bin" "$1/share/man/man1"
    cp "$build/exitwatch" "$build/exitwatch-trace" "$1/bin/"
    cp "$build/man/exitwatch.1" "$build/man/exitwatch-trace.1" "$1/share/man/man1/"
}

# what | how the installation is spoiled | status | what the message names
cases=(
    "whole||0|both programs and both pages"
    "no exitwatch|rm bin/exitwatch|1|bin/exitwatch is missing"
    "no exitwatch-trace|rm bin/exitwatch-trace|1|bin/exitwatch-trace is missing"
    "exitwatch not executable|chmod a-x bin/exitwatch|1|bin/exitwatch is missing or not executable"
    "an empty bin|rm bin/exitwatch bin/exitwatch-trace|1|bin/exitwatch-trace is missing"
    "no exitwatch page|rm share/man/man1/exitwatch.1|1|man1/exitwatch.1 is missing"
    "an empty trace page|truncate -s 0 share/man/man1/exitwatch-trace.1|1|man1/exitwatch-trace.1 is missing or empty"
    "a trace that is not the program|cp /bin/true bin/exitwatch-trace|1|--version does not name it"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what spoil status said <<<"$c"
    root=$scratch/$RANDOM
    install_into "$root"
    [ -z "$spoil" ] || (cd "$root" && $spoil)
    rc=0
    out=$("$source/packaging/check-install" "$root" 2>&1) || rc=$?
    if [ "$rc" != "$status" ] || [[ $out != *"$said"* ]]; then
        echo "FAIL: $what: status $rc (wanted $status): $out"
        failed=1
    else
        echo "ok: $what"
    fi
done
exit $failed
