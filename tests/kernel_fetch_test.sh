#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-check's fetch, with apt-get and apt-cache stood in for by shell
# functions: a kernel is fetched only when every step worked, and otherwise
# the reason names the step that failed. Run as kernel-check runs it, under
# `if !`, where set -e does not stop at a failed step.
#   kernel_fetch_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: kernel_fetch_test.sh SOURCE_DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
apt_opts=()
source kernel-check/fetch.sh

# What the stand-ins do, set by each case.
update_fails= depends= download=
mirror() { echo http://mirror.invalid/debian; }
apt-get() {
    case " $* " in
    *" update "*) [ -z "$update_fails" ] || { echo "E: The repository is not signed." >&2; return 100; } ;;
    *" download "*)
        case $download in
        fails) return 100 ;;
        junk) echo "not a package" >linux-image-test.deb ;;
        *) cp "$download" . ;;
        esac ;;
    esac
}
apt-cache() { [ -z "$depends" ] || printf 'linux-image-amd64\n  Depends: %s\n' "$depends"; }

# A package holding boot/$1, as a kernel package does.
make_deb() {  # image-name deb
    local root=$scratch/pkg-$1
    mkdir -p "$root/DEBIAN" "$root/boot"
    echo "a kernel" >"$root/boot/$1"
    printf 'Package: linux-image-test\nVersion: 1\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: t\n' \
        >"$root/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$root" "$2" >/dev/null
}
make_deb vmlinuz-6.12.0-test "$scratch/good.deb"
make_deb config-6.12.0-test "$scratch/no-image.deb"

# case: update_fails depends download | fetched? | what the reason must hold
cases=(
    "what=the package unpacks and holds an image|-|linux-image-test|$scratch/good.deb|yes|"
    "what=apt-get update fails|1|linux-image-test|$scratch/good.deb|no|apt-get update failed: E: The repository is not signed."
    "what=no package behind the metapackage|-||$scratch/good.deb|no|no kernel package behind linux-image-amd64:amd64 in trixie"
    "what=the download fails|-|linux-image-test|fails|no|download of linux-image-test failed"
    "what=the package does not unpack|-|linux-image-test|junk|no|unpacking linux-image-test failed: dpkg-deb"
    "what=the package holds no image|-|linux-image-test|$scratch/no-image.deb|no|unpacking linux-image-test failed: tar"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what update_fails depends download fetched reason <<<"$c"
    what=${what#what=}
    [ "$update_fails" = - ] && update_fails=
    cache=$scratch/cache work=$scratch/work apt_ready=
    rm -rf "$cache" "$work"
    mkdir -p "$cache" "$work"
    : >"$work/why"
    got=yes
    if ! fetch amd64-test trixie amd64 linux-image-amd64; then got=no; fi
    why=$(cat "$work/why")
    problems=
    [ "$got" = "$fetched" ] || problems+=" fetched: $got, wanted $fetched;"
    if [ "$fetched" = yes ]; then
        [ -s "$cache/amd64-test/vmlinuz" ] || problems+=" no vmlinuz;"
        [ "$(cat "$cache/amd64-test/package" 2>/dev/null)" = linux-image-test ] || problems+=" no package file;"
        ! ls "$cache"/amd64-test/*.deb >/dev/null 2>&1 || problems+=" the .deb was kept;"
    else
        [ ! -e "$cache/amd64-test/vmlinuz" ] || problems+=" a vmlinuz was left;"
        [ ! -e "$cache/amd64-test/package" ] || problems+=" a package file was written;"
        [[ $why == "$reason"* ]] || problems+=" reason '$why', wanted '$reason...';"
    fi
    if [ -n "$problems" ]; then
        echo "FAIL: $what:$problems"
        failed=1
    else
        echo "ok: $what"
    fi
done
exit $failed
