#!/usr/bin/env bash
# Runs one command in the test VM and gives back its output and exit status.
#   vm_run.sh [--timeout SECONDS] COMMAND [ARGUMENT...]
# The VM boots Debian's own kernel under qemu's TCG (no KVM needed) with one CPU, 384 MB and no
# network device. It sees the host's root read-only (the build tree with it) and has its own
# empty /tmp, but for the trees of the command's folder and of this script when they lie in the
# host's /tmp; COMMAND runs as root from the current directory. Standard output and error come
# back merged, on standard output. Exit status: the command's; 124 when it did not finish within
# SECONDS (default 600), 125 when the VM did not run it. On standard error: the time the VM took
# to boot to the shell that runs the command.
# Environment: KV_VM_IMAGE, the folder holding vmlinux and initramfs.cpio.gz (make_vm_image.sh).
set -euo pipefail
limit=600
if [[ ${1:-} == --timeout ]]; then limit=$2; shift 2; fi
(($# > 0)) || { echo "usage: vm_run.sh [--timeout SECONDS] COMMAND [ARGUMENT...]" >&2; exit 2; }
image=${KV_VM_IMAGE:?KV_VM_IMAGE names the folder with the VM image (make_vm_image.sh)}
for file in vmlinux initramfs.cpio.gz; do
  [[ -r $image/$file ]] || { echo "vm_run: no $image/$file" >&2; exit 125; }
done
command -v qemu-system-x86_64 >/dev/null || { echo "vm_run: no qemu-system-x86_64 (scripts/deps installs it)" >&2; exit 125; }

# The VM's /tmp is its own: a source or build tree that lies in the host's /tmp (a CI clone, say)
# is bound back in, read-only, by its top folder there.
keep=()
for path in "$PWD" "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"; do
  if [[ $path == /tmp/?* ]]; then
    top=${path#/tmp/}
    keep+=("/tmp/${top%%/*}")
  fi
done
keepArgument=""
if ((${#keep[@]})); then keepArgument="kv.keep=$(printf '%s\n' "${keep[@]}" | sort -u | paste -sd, -)"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The command goes as a file on the share; its path as a kernel argument.
{
  printf 'cd %q || exit 125\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$work/command"

showCommandOutput() {  # the console's lines between the VM's two markers, as they come
  local line on=0 started=$EPOCHREALTIME
  while IFS= read -r line; do
    line=${line%$'\r'}
    if [[ $line == *"KV-VM-UP "* ]]; then
      on=1
      echo "vm_run: booted to the shell in $(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s" \
        "(the VM's uptime ${line##*KV-VM-UP } s)" >&2
    elif [[ $line == *KV-VM-EXIT=* ]]; then
      line=${line%%KV-VM-EXIT=*}
      [[ -z $line ]] || printf '%s\n' "$line"
      on=0
    elif ((on)); then
      printf '%s\n' "$line"
    fi
  done
}

# The command's output as it comes; the kernel's own before it stays in the console log.
set +e
timeout --kill-after=10 "$limit" qemu-system-x86_64 -M pc -accel tcg,thread=single -cpu max -m 384M -smp 1 \
  -nodefaults -no-user-config -nographic -serial stdio -monitor none -no-reboot -nic none \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap" \
  -kernel "$image/vmlinux" -initrd "$image/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1 kv.command=$work/command $keepArgument" \
  </dev/null 2>&1 | tee "$work/console" |
  showCommandOutput
status=${PIPESTATUS[0]}
set -e
tr -d '\r' <"$work/console" >"$work/output"
[[ -z ${KV_VM_CONSOLE:-} ]] || cp "$work/output" "$KV_VM_CONSOLE"
exit=$(sed -n 's/.*KV-VM-EXIT=\([0-9]*\).*/\1/p' "$work/output" | tail -n 1)
if [[ -n $exit ]]; then exit "$exit"; fi
if ((status == 124 || status == 137)); then
  echo "vm_run: the command did not finish within $limit s" >&2
  exit 124
fi
echo "vm_run: the VM ended without running the command (qemu status $status):" >&2
tail -n 20 "$work/output" >&2
exit 125
