#!/usr/bin/env bash
# Builds Linux's i2c-mux-pca954x for the VM's kernel RELEASE: Debian builds its kernel without it,
# so it comes from Debian's kernel source (linux-source-X.Y) against the release's headers
# (linux-headers-RELEASE), as an out-of-tree module. The VM loads it from OUT with insmod.
#   make_pca954x_module.sh RELEASE OUT
set -euo pipefail
release=$1 out=$2
series=$(cut -d. -f1-2 <<<"$release")
source=/usr/src/linux-source-$series.tar.xz
headers=/lib/modules/$release/build
[[ -r $source ]] || { echo "make_pca954x_module: no $source (linux-source-$series)" >&2; exit 1; }
[[ -d $headers ]] || { echo "make_pca954x_module: no $headers (linux-headers-$release)" >&2; exit 1; }
mkdir -p "$out"
tar -xJf "$source" -C "$out" --strip-components=4 "linux-source-$series/drivers/i2c/muxes/i2c-mux-pca954x.c"
echo 'obj-m := i2c-mux-pca954x.o' >"$out/Kbuild"
# Quiet unless it fails: kbuild talks a lot.
make -C "$headers" M="$out" modules >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; exit 1; }
