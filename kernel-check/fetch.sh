# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by scripts/kernel-check: fetches a kernel image with apt-get through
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

# Leaves $cache/<name>/vmlinuz and, beside it, the name of the package it
# came from. Not to be run in a subshell: prepare_apt's state must last.
fetch() {  # name suite arch package
    local name=$1 suite=$2 arch=$3 meta=$4 dir=$cache/$1 unpack=$work/unpack-$1 package deb
    [ -s "$dir/vmlinuz" ] && return 0
    prepare_apt || return 1
    package=$(apt-cache "${apt_opts[@]}" depends "$meta:$arch/$suite" 2>/dev/null |
              sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
    [ -n "$package" ] || { echo "no kernel package behind $meta:$arch in $suite" >"$work/why"; return 1; }
    mkdir -p "$dir" "$unpack" || { echo "cannot make $dir" >"$work/why"; return 1; }
    rm -f "$dir"/*.deb "$dir/package"
    if ! (cd "$dir" && apt-get "${apt_opts[@]}" -qq download "$package") >/dev/null 2>&1; then
        echo "download of $package failed" >"$work/why"
        return 1
    fi
    deb=$(ls "$dir"/*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || { echo "download of $package left no package" >"$work/why"; return 1; }
    # riscv64's image is called vmlinux, the others' vmlinuz.
    if ! dpkg-deb --fsys-tarfile "$deb" 2>"$work/unpack.log" |
            tar -x -C "$unpack" --wildcards './boot/vmlinu[xz]-*' 2>>"$work/unpack.log"; then
        echo "unpacking $package failed: $(grep -m 1 . "$work/unpack.log")" >"$work/why"
        return 1
    fi
    if ! mv "$unpack"/boot/vmlinu[xz]-* "$dir/vmlinuz" 2>"$work/unpack.log" || [ ! -s "$dir/vmlinuz" ]; then
        rm -f "$dir/vmlinuz"
        echo "no kernel image in $package: $(grep -m 1 . "$work/unpack.log")" >"$work/why"
        return 1
    fi
    echo "$package" >"$dir/package" || { echo "cannot write $dir/package" >"$work/why"; return 1; }
    rm -f "$deb"
}
