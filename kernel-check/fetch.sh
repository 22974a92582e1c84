# shellcheck shell=bash disable=SC2154 # work, cache and apt_opts: set by kernel-check/kernel-check, which sources this
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by kernel-check/kernel-check: fetches the newest kernel image of a line
# (kernel-check/kernels.tsv) with apt-get through
# a private state folder and sources list under $cache, so the system's
# sources, package set and dpkg architectures stay as they are. Needs $cache,
# $work and the array apt_opts; says what failed in $work/why.
# Each step is checked where it is made: fetch runs as `if ! fetch`, where
# set -e has no force.

# The system's own Debian mirror.
mirror() {
    (sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
     sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null) |
        tr ' ' '\n' | grep -v -e security -e '^$' | head -n 1
}

# The private sources list, with every suite the kernels come from, and its
# package lists.
apt_ready=
prepare_apt() {
    [ -n "$apt_ready" ] && return 0
    local uri suites suite
    uri=$(mirror)
    [ -n "$uri" ] || { echo "no Debian mirror in the system's apt sources" >"$work/why"; return 1; }
    suites=$(grep -v '^#' kernel-check/kernels.tsv | cut -f 2 | sort -u)
    mkdir -p "$cache/apt/state/lists/partial" "$cache/apt/cache/archives/partial" "$cache/apt/sources.list.d" ||
        { echo "cannot make the apt folders under $cache" >"$work/why"; return 1; }
    for suite in $suites; do
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main"
    done >"$cache/apt/sources.list" || { echo "cannot write $cache/apt/sources.list" >"$work/why"; return 1; }
    if ! apt-get "${apt_opts[@]}" -qq update >"$work/apt.log" 2>&1; then
        echo "apt-get update failed: $(grep -m 1 . "$work/apt.log")" >"$work/why"
        return 1
    fi
    apt_ready=1
}

# The package name of a kernel of a line (a version prefix: 6.16) and a
# flavour (amd64, rt-amd64, arm64 ...), as a pattern for grep -E: the line,
# then more of its version, an ABI number or a "+debNN" tag, then the
# flavour, and nothing after it (no -unsigned, no -dbg).
line_pattern() {  # line flavour
    printf '^linux-image-%s(\\.[0-9]+)*(-[0-9]+)?(\\+[a-z0-9.~]+)?-%s$' "${1//./\\.}" "$2"
}

# The packages of a kernel line in a suite for an architecture, newest
# first, from the private package lists (which apt keeps compressed:
# apt-helper reads them as apt does).
packages_of_line() {  # suite arch line flavour
    local list
    for list in "$cache"/apt/state/lists/*_dists_"$1"_main_binary-"$2"_Packages*; do
        [ -e "$list" ] && /usr/lib/apt/apt-helper cat-file "$list" | sed -n 's/^Package: //p'
    done | grep -E "$(line_pattern "$3" "$4")" | sort -V -r
}

# The kernel image a package holds: ./boot/vmlinuz-ABI, or from 7.2
# ./usr/lib/modules/ABI/vmlinuz (riscv64's is called vmlinux); "" for none.
image_in() {  # deb
    dpkg-deb -c "$1" 2>/dev/null | awk '{ print $NF }' |
        grep -E -m 1 '^\./(boot/vmlinu[xz]-[^/]+|usr/lib/modules/[^/]+/vmlinu[xz])$'
}

# Downloads a package into a folder and prints the path of its .deb.
download() {  # dir package:arch/suite
    local deb
    if ! (cd "$1" && apt-get "${apt_opts[@]}" -qq download "$2") >/dev/null 2>&1; then
        echo "download of ${2%%:*} failed" >"$work/why"
        return 1
    fi
    # shellcheck disable=SC2012 # a package name holds no newline
    deb=$(ls "$1"/*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || { echo "download of ${2%%:*} left no package" >"$work/why"; return 1; }
    echo "$deb"
}

# Leaves $cache/<name>/vmlinuz and, beside it, the name of the package it
# came from. Not to be run in a subshell: prepare_apt's state must last.
fetch() {  # name suite arch line flavour
    local suite=$2 arch=$3 line=$4 flavour=$5 dir=$cache/$1 unpack=$work/unpack-$1 package deb binary image
    [ -s "$dir/vmlinuz" ] && return 0
    prepare_apt || return 1
    local candidates
    candidates=$(packages_of_line "$suite" "$arch" "$line" "$flavour")
    if [ -z "$candidates" ]; then
        echo "no longer served: no package linux-image-$line.*-$flavour for $arch in $suite" >"$work/why"
        return 1
    fi
    mkdir -p "$dir" "$unpack" || { echo "cannot make $dir" >"$work/why"; return 1; }
    rm -f "$dir"/*.deb "$dir/package"
    # The newest that downloads: a package list may name a point release
    # whose package the registry does not serve.
    deb=
    for package in $candidates; do
        deb=$(download "$dir" "$package:$arch/$suite") && break
    done
    if [ -z "$deb" ]; then
        # shellcheck disable=SC2086 # the candidates, a word each
        echo "no longer served: no package linux-image-$line.*-$flavour for $arch in $suite downloads" \
            "(tried $(echo $candidates | tr ' ' ','))" >"$work/why"
        return 1
    fi
    # From 6.19 the image package holds no image: its linux-binary
    # dependency does.
    if [ -z "$(image_in "$deb")" ]; then
        binary=$(dpkg-deb -f "$deb" Depends 2>/dev/null | grep -o 'linux-binary-[^ ,]*' | head -n 1)
        if [ -n "$binary" ]; then
            rm -f "$deb"
            package=$binary
            deb=$(download "$dir" "$package:$arch/$suite") || return 1
        fi
    fi
    image=$(image_in "$deb")
    if ! dpkg-deb --fsys-tarfile "$deb" 2>"$work/unpack.log" |
            tar -x -C "$unpack" "${image:-./boot/vmlinuz}" 2>>"$work/unpack.log"; then
        echo "unpacking $package failed: $(grep -m 1 . "$work/unpack.log")" >"$work/why"
        return 1
    fi
    if ! mv "$unpack/$image" "$dir/vmlinuz" 2>"$work/unpack.log" || [ ! -s "$dir/vmlinuz" ]; then
        rm -f "$dir/vmlinuz"
        echo "no kernel image in $package: $(grep -m 1 . "$work/unpack.log")" >"$work/why"
        return 1
    fi
    echo "$package" >"$dir/package" || { echo "cannot write $dir/package" >"$work/why"; return 1; }
    rm -f "$deb"
}
