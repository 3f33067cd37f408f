#!/usr/bin/env bash
# Builds what the test VM boots, from Debian's own packages:
#   OUT/vmlinux            the kernel RELEASE uncompressed (qemu starts it at its PVH entry, which
#                          skips the real-mode setup and the in-guest decompression: about a third
#                          of the boot time under TCG)
#   OUT/initramfs.cpio.gz  busybox, the modules that mount the host's read-only 9p share, and init
# Everything else (the bridge drivers, the tools, the programs under test) the VM takes from the
# host's root on that share, so the image changes only with the kernel or busybox.
#   make_vm_image.sh RELEASE OUT
set -euo pipefail
release=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

# The bzImage carries the kernel as one xz stream after its setup code.
image=/boot/vmlinuz-$release
offset=$(LC_ALL=C grep -obUaP -m 1 '\xfd7zXZ\x00' "$image" | awk -F: 'NR == 1 { print $1 }')
[[ -n $offset ]] || { echo "make_vm_image: no xz-compressed kernel in $image" >&2; exit 1; }
xz -dc --single-stream < <(tail -c "+$((offset + 1))" "$image") >"$out/vmlinux.new"
mv "$out/vmlinux.new" "$out/vmlinux"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,dev,proc,sys,tmp,host}
copyProgram() {  # copyProgram FILE: the program and the shared libraries it loads
  install -D -m755 "$1" "$stage$1"
  local library
  for library in $(ldd "$1" 2>/dev/null | grep -oE '/[^ ]+\.so[^ ]*'); do
    [[ -e $stage$library ]] || install -D -m755 "$library" "$stage$library"
  done
}
copyProgram /bin/busybox
for applet in sh mount mkdir cat chroot poweroff sleep cut ln; do ln -s busybox "$stage/bin/$applet"; done
# The 9p share's modules and what they need, with their index for busybox's modprobe.
for module in 9p 9pnet_virtio virtio_pci; do
  /sbin/modprobe -S "$release" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | sort -u | while read -r file; do install -D -m644 "$file" "$stage$file"; done
cp /lib/modules/"$release"/modules.order /lib/modules/"$release"/modules.builtin* "$stage/lib/modules/$release/"
/sbin/depmod -b "$stage" "$release"
ln -s busybox "$stage/bin/modprobe"
install -m755 "$here/init" "$stage/init"
(cd "$stage" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet | gzip -1) >"$out/initramfs.cpio.gz.new"
mv "$out/initramfs.cpio.gz.new" "$out/initramfs.cpio.gz"
