#!/bin/bash
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# packaging/make-deb on this build's programs: the Depends it reads off the
# binaries is what dpkg-shlibdeps derives from libc6's symbols, and a program
# that needs any library besides libc stops it with no package written.
#   make_deb_test.sh SOURCE_DIR BUILD_DIR STRIP OTHER_BINARY
set -euo pipefail
source=$1 build=$2 strip=$3 other=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

stage() {  # folder exitwatch-trace
    mkdir -p "$1/man"
    cp "$build/exitwatch" "$1/"
    cp "$2" "$1/exitwatch-trace"
    cp "$build"/man/*.1 "$1/man/"
    cp "$build/changelog" "$1/"
}
make_deb() {  # folder
    (cd "$source" && SOURCE_DATE_EPOCH=1700000000 STRIP=$strip \
        packaging/make-deb "$1" amd64 9.9.9 "Test Maintainer <test@example.org>")
}

stage "$work/good" "$build/exitwatch-trace"
make_deb "$work/good" >/dev/null || fail "make-deb failed on this build"
deb=$work/good/exitwatch_9.9.9_amd64.deb
ours=$(dpkg-deb -f "$deb" Depends)
theirs=$(cd "$work/good" && mkdir -p debian && touch debian/control &&
         dpkg-shlibdeps -O exitwatch exitwatch-trace 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "Depends: '$ours', dpkg-shlibdeps: '$theirs'"
[ "$(dpkg-deb -f "$deb" Version) $(dpkg-deb -f "$deb" Architecture)" = "9.9.9 amd64" ] ||
    fail "version and architecture not taken from the arguments"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
dpkg-deb -e "$deb" "$work/unpacked/DEBIAN"
(cd "$work/unpacked" && md5sum --quiet -c DEBIAN/md5sums) || fail "md5sums do not match the files"

stage "$work/other" "$other"
if err=$(make_deb "$work/other" 2>&1 >/dev/null); then
    fail "make-deb packed a program that needs more than libc"
fi
grep -q 'the programs need .*libstdc++.so.6.* besides libc6' <<<"$err" || fail "the refusal does not name the library: $err"
! ls "$work"/other/*.deb >/dev/null 2>&1 || fail "a package was written all the same"

if (cd "$source" && packaging/make-deb "$work/good" amd64 2>/dev/null); then
    fail "make-deb ran with two arguments"
fi

# Each variable it needs is checked on its own, and the message names it.
rm -f "$work"/good/*.deb
for unset in STRIP SOURCE_DATE_EPOCH; do
    if [ $unset = STRIP ]; then given=SOURCE_DATE_EPOCH=1700000000; else given=STRIP=$strip; fi
    if err=$(cd "$source" && env -u STRIP -u SOURCE_DATE_EPOCH "$given" \
             packaging/make-deb "$work/good" amd64 9.9.9 "Test Maintainer <test@example.org>" 2>&1 >/dev/null); then
        fail "make-deb ran without $unset"
    fi
    grep -qx "packaging/make-deb: line [0-9]*: $unset: make-deb: $unset must .*" <<<"$err" ||
        fail "without $unset it said: $err"
    ! ls "$work"/good/*.deb >/dev/null 2>&1 || fail "a package was written without $unset"
done
exit $status
