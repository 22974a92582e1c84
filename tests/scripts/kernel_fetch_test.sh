#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# kernel-check's fetch, with apt-get stood in for by a shell function and
# its package lists by a file: the newest kernel of a line (and nothing of
# another line, flavour or kind of package) is fetched only when every step
# worked, and otherwise the reason names the step that failed, or the
# package pattern of a line no longer served. Run as kernel-check runs it,
# under `if !`, where set -e does not stop at a failed step.
#   kernel_fetch_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: kernel_fetch_test.sh SOURCE_DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
apt_opts=()
source kernel-check/fetch.sh

# What the stand-ins do, set by each case. The update leaves the package
# list of trixie-backports for amd64 as apt does, holding $served.
update_fails='' served='' download='' binary_deb=$scratch/good.deb
mirror() { echo http://mirror.invalid/debian; }
apt-get() {
    case " $* " in
    *" update "*)
        [ -z "$update_fails" ] || { echo "E: The repository is not signed." >&2; return 100; }
        for p in $served; do printf 'Package: %s\nVersion: 1\n\n' "$p"; done \
            >"$cache/apt/state/lists/mirror.invalid_debian_dists_trixie-backports_main_binary-amd64_Packages" ;;
    *" download "*)
        echo "${*: -1}" >>"$scratch/downloaded"
        case ${*: -1} in linux-binary-*) cp "$binary_deb" . && return ;; esac
        case $download in
        fails) return 100 ;;
        newest-fails) case ${*: -1} in *6.16.12*) return 100 ;; *) cp "$scratch/good.deb" . ;; esac ;;
        junk) echo "not a package" >linux-image-test.deb ;;
        *) cp "$download" . ;;
        esac ;;
    esac
}
# Every kernel of line 6.16 but one is something else: another line, flavour
# or kind of package.
lines="linux-image-6.16.3+deb13-amd64 linux-image-6.16.12+deb13-amd64 linux-image-6.16.9+deb13-amd64"
lines+=" linux-image-6.160.1+deb13-amd64 linux-image-6.17.2+deb13-amd64 linux-image-6.16.13+deb13-rt-amd64"
lines+=" linux-image-6.16.13+deb13-amd64-unsigned linux-image-6.16.13+deb13-amd64-dbg linux-image-amd64"

# A package holding boot/$1, as a kernel package does.
make_deb() {  # image-name-in-boot-or-path deb [depends]
    local root=$scratch/pkg-${2##*/} path=boot/$1
    case $1 in */*) path=$1 ;; esac
    mkdir -p "$root/DEBIAN" "$root/$(dirname "$path")"
    echo "a kernel" >"$root/$path"
    printf 'Package: linux-image-test\nVersion: 1\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: t\n' \
        >"$root/DEBIAN/control"
    [ -z "${3:-}" ] || echo "Depends: $3" >>"$root/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$root" "$2" >/dev/null
}
make_deb vmlinuz-6.12.0-test "$scratch/good.deb"
make_deb config-6.12.0-test "$scratch/no-image.deb"
# As from 6.19: the image package depends on the one holding the image,
# which from 7.2 keeps it with the modules.
make_deb config-6.12.0-test "$scratch/split.deb" "linux-base, linux-binary-6.16.12+deb13-amd64 (= 6.16.12-1), kmod"
make_deb usr/lib/modules/7.3.4+deb13-amd64/vmlinuz "$scratch/binary.deb"
make_deb usr/lib/modules/7.3.4+deb13-riscv64/vmlinux "$scratch/riscv-binary.deb"

# case: update_fails served download | fetched? | what the reason must hold [| the linux-binary package]
cases=(
    "what=the newest of the line unpacks and holds an image|-|$lines|$scratch/good.deb|yes|"
    "what=apt-get update fails|1|$lines|$scratch/good.deb|no|apt-get update failed: E: The repository is not signed."
    "what=a line no longer served|-|linux-image-6.17.2+deb13-amd64 linux-image-6.16.13+deb13-rt-amd64|$scratch/good.deb|no|no longer served: no package linux-image-6.16.*-amd64 for amd64 in trixie-backports"
    "what=the image in the package the image package depends on|-|$lines|$scratch/split.deb|yes|"
    "what=the image kept with the modules|-|$lines|$scratch/split.deb|yes||$scratch/binary.deb"
    "what=riscv64's image kept with the modules|-|$lines|$scratch/split.deb|yes||$scratch/riscv-binary.deb"
    "what=the newest is listed but not served|-|$lines|newest-fails|yes|"
    "what=no download works|-|$lines|fails|no|no longer served: no package linux-image-6.16.*-amd64 for amd64 in trixie-backports downloads (tried linux-image-6.16.12+deb13-amd64,linux-image-6.16.9+deb13-amd64,linux-image-6.16.3+deb13-amd64)"
    "what=the package does not unpack|-|$lines|junk|no|unpacking linux-image-6.16.12+deb13-amd64 failed: dpkg-deb"
    "what=the package holds no image|-|$lines|$scratch/no-image.deb|no|unpacking linux-image-6.16.12+deb13-amd64 failed: tar"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what update_fails served download fetched reason binary_deb <<<"$c"
    binary_deb=${binary_deb:-$scratch/good.deb}
    what=${what#what=}
    [ "$update_fails" = - ] && update_fails=
    cache=$scratch/cache work=$scratch/work apt_ready=
    rm -rf "$cache" "$work"
    mkdir -p "$cache" "$work"
    : >"$work/why"
    got=yes
    rm -f "$scratch/downloaded"
    if ! fetch amd64-test trixie-backports amd64 6.16 amd64; then got=no; fi
    why=$(cat "$work/why")
    problems=
    [ "$got" = "$fetched" ] || problems+=" fetched: $got, wanted $fetched;"
    if [ "$fetched" = yes ]; then
        [ -s "$cache/amd64-test/vmlinuz" ] || problems+=" no vmlinuz;"
        wanted=linux-image-6.16.12+deb13-amd64:amd64/trixie-backports
        [ "$download" = "$scratch/split.deb" ] && wanted+=" linux-binary-6.16.12+deb13-amd64:amd64/trixie-backports"
        [ "$download" = newest-fails ] && wanted+=" linux-image-6.16.9+deb13-amd64:amd64/trixie-backports"
        [ "$(tr '\n' ' ' <"$scratch/downloaded")" = "$wanted " ] ||
            problems+=" downloaded $(tr '\n' ' ' <"$scratch/downloaded"), wanted $wanted;"
        [ "$(cat "$cache/amd64-test/package" 2>/dev/null)" = "$(sed -n '$s/:.*//p' "$scratch/downloaded")" ] ||
            problems+=" the package file does not name the package of the image;"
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
