#!/usr/bin/env bash
# A peer tool against the emulated bus: i2c-tools (i2cdetect -F, i2cget, i2cset, i2ctransfer)
# reads the same registers that nbcal's start-up read, on the same gauge, and must read what
# the project's own trace shows. Where they disagree, the emulation is wrong.
#   peer_tools.sh PROFILE
# Environment: NBCAL, KV_PRELOAD, KV_PRELOAD_FIRST (as for calibration_job.sh); KV_REAL_BUS: a
# real bus node instead of the emulated one (the kernel's driver, tests/kernel_vm).
set -euo pipefail

profile=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data
bus=${KV_REAL_BUS:-/dev/i2c-97}
number=${bus#/dev/i2c-}

fail() { echo "FAIL ($profile): $*" >&2; exit 1; }
for tool in i2cdetect i2cget i2cset i2ctransfer; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian's i2c-tools, see scripts/deps)"
done

onBus() {
  if [[ -n ${KV_REAL_BUS:-} ]]; then
    # nbcal's start-up waits on a virtual clock (the preload for its clock alone, no bus of its
    # own): the gauge on the wire keeps no time, so the transfers are those of a real-time run.
    env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_VIRTUAL_TIME=1 "$@"
    return
  fi
  env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=$bus KV_I2C_PROFILE="$profile" \
    KV_I2C_DATAFLASH="$work/gauge" "$@"
}

# The project's view: the start-up of the control, traced, and the adapter's own bus check.
onBus "$NBCAL" --no-records --gauge "i2c:$bus" --trace "$work/trace" --trace-bus >"$work/nbcal.out" \
  2>"$work/nbcal.err" || fail "nbcal: $(cat "$work/nbcal.err")"
# The kernel's view in the same trace: every transfer that went through has its ioctl just ahead.
awk '/ (Read|Write)SMBus[A-Za-z_]* .*-> rc=0/ && prev !~ / ioctl I2C_(SMBUS|RDWR) .* -> ok$/ { print; bad = 1 }
     { prev = $0 } END { exit bad }' "$work/trace" >&2 || fail "a transfer without its ioctl in the trace"
onBus "$NBCAL" --gauge "i2c:$bus" --check-bus >"$work/check" || fail "nbcal --check-bus: $(cat "$work/check")"
functions=$(sed -n 's/^functions 0x[0-9A-F]* //p' "$work/check")

# i2cdetect -F against the functions the adapter read.
onBus i2cdetect -F "$number" >"$work/funcs" || fail "i2cdetect -F: $(cat "$work/funcs")"
while IFS='|' read -r tool ours; do
  said=$(sed -n "s/^$tool  *\(yes\|no\)$/\1/p" "$work/funcs")
  expected=no
  [[ " $functions " == *" $ours "* ]] && expected=yes
  [[ $said == "$expected" ]] || fail "i2cdetect -F says '$tool' $said, the adapter read $functions"
done <<'TABLE'
I2C|I2C
SMBus Quick Command|SMBUS_QUICK
SMBus Receive Byte|SMBUS_READ_BYTE
SMBus Read Word|SMBUS_READ_WORD_DATA
SMBus Write Word|SMBUS_WRITE_WORD_DATA
SMBus Block Read|SMBUS_READ_BLOCK_DATA
SMBus Block Write|SMBUS_WRITE_BLOCK_DATA
I2C Block Read|SMBUS_READ_I2C_BLOCK
TABLE

lastTraced() {  # lastTraced PATTERN: the last trace line of a successful transfer matching PATTERN
  grep -E "$1 -> rc=0" "$work/trace" | tail -n 1
}

# Word registers that do not change while the gauge sits on the bench.
for command in 0x09 0x0A 0x0D; do
  traced=$(lastTraced "ReadSMBusWord_ $command" | sed 's/.*word=//')
  [[ -n $traced ]] || fail "the trace has no word read of $command"
  read=$(onBus i2cget -y "$number" 0x0b "$command" w) || fail "i2cget $command w"
  [[ ${read,,} == "${traced,,}" ]] || fail "word $command: i2cget reads $read, the trace $traced"
done

# The raw-output block, idle after the start-up: as an SMBus block and as write-then-read.
traced=$(lastTraced "ReadSMBusBlock_ 0x23" | sed 's/.* len=\([0-9]*\) data=/\1 /')
read -ra tracedBytes <<<"$traced"
count=${tracedBytes[0]}
tracedData=$(printf '0x%s ' "${tracedBytes[@]:1}" | tr 'A-F' 'a-f')
plainI2c=0
[[ " $functions " == *" I2C "* ]] && plainI2c=1
if ((plainI2c)); then
  read=$(onBus i2ctransfer -y "$number" "w1@0x0b" 0x23 "r$((count + 1))") || fail "i2ctransfer 0x23"
  [[ "$read " == "$(printf '0x%02x ' "$count")$tracedData" ]] || fail "block 0x23: i2ctransfer reads $read, the trace $traced"
fi
# Only where the driver reads SMBus blocks whole; elsewhere the adapter does not use them.
if [[ $profile == generic ]]; then
  read=$(onBus i2cget -y "$number" 0x0b 0x23 s) || fail "i2cget 0x23 s"
  [[ "$read " == "$tracedData" ]] || fail "block 0x23: i2cget reads $read, the trace $traced"
fi

# A data-flash row the start-up read: selected with i2cset as the control selects it, read with
# i2ctransfer as count and data.
row=$(grep -E 'WriteSMBusWord_ 0x00 0x01[0-9A-F]{2} -> rc=0|ReadSMBusBlock_ 0x2F -> rc=0 len=32' "$work/trace" |
  grep -B1 'len=32' | grep -o '0x01[0-9A-F][0-9A-F]' | tail -n 1)
[[ -n $row ]] || fail "the trace reads no data-flash row"
traced=$(lastTraced "ReadSMBusBlock_ 0x2F" | grep 'len=32' | sed 's/.* data=//')
[[ -n $traced ]] || fail "the last data-flash read of the trace is not a whole row"
onBus i2cset -y "$number" 0x0b 0x00 "$row" w || fail "i2cset $row"
if ((plainI2c)); then
  read=$(onBus i2ctransfer -y "$number" "w1@0x0b" 0x2f r33) || fail "i2ctransfer 0x2F"
  expected="0x20 $(printf '0x%s ' $traced | tr 'A-F' 'a-f')"
else
  read=$(onBus i2cget -y "$number" 0x0b 0x2f s) || fail "i2cget 0x2F s"
  expected=$(printf '0x%s ' $traced | tr 'A-F' 'a-f')
fi
[[ "$read " == "$expected" ]] || fail "row $row: i2c-tools reads $read, the trace $traced"
echo "ok ($profile): i2c-tools reads what the trace shows"
