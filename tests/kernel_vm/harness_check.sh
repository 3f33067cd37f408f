#!/usr/bin/env bash
# The VM harness (vm_run.sh): the command's output and exit status come back; the VM runs
# Debian's kernel, has no network device but loopback, sees the host read-only and has a /tmp
# of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
status=0
output=$(bash "$here/vm_run.sh" --timeout 300 bash -c '
  uname -r
  ls /sys/class/net
  touch "$1/kv-vm-probe" 2>/dev/null && echo "host writable"
  echo in-vm >/tmp/kv-vm-probe && cat /tmp/kv-vm-probe
  echo "to standard error" >&2
  exit 7' check "$PWD") || status=$?
expected="${KV_VM_RELEASE:?}
lo
in-vm
to standard error"
[[ $status -eq 7 ]] || fail "exit status $status, expected 7: $output"
[[ $output == "$expected" ]] || fail "the VM said: $output"
[[ ! -e /tmp/kv-vm-probe ]] || fail "the VM's /tmp is the host's"
echo "ok: exit status and output through the VM ($(head -n 1 <<<"$output"))"
