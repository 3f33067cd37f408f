#!/usr/bin/env bash
# `nbcal --check-bus` on every bridge profile of the emulated bus: the verdict each bridge
# deserves, its exit status, and the gauge's state untouched; behind a mux channel the verdict
# of the bridge itself, with the chain named; then two programs on one bus: the second is
# refused, naming the first; and over a mux, the parent and a channel refuse each other while
# sibling channels work at once.
# Environment: NBCAL, KV_PRELOAD, KV_PRELOAD_FIRST (as for calibration_job.sh), TESSARO
# (optional: tessaro as the second program too).
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data
bus=/dev/i2c-95

fail() { echo "FAIL: $*" >&2; exit 1; }

onBus() {  # onBus PROFILE FUNCS COMMAND...: COMMAND on the emulated bus as bridge PROFILE
  local profile=$1 functions=$2; shift 2
  env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=$bus KV_I2C_PROFILE="$profile" \
    KV_I2C_FUNCS="$functions" KV_I2C_DATAFLASH="$work/gauge" "$@"
}

# profile | I2C_FUNCS override | --address | exit status | verdict line
cases=(
  "generic||0x0B|0|bus ok"
  "generic|0x00600001|0x0B|0|bus ok"
  "mcp2221||0x0B|0|bus ok"
  "bcm2835||0x0B|0|bus ok"
  "tiny-usb||0x0B|0|bus ok"
  "cp2112||0x0B|5|bus limited: this bridge cannot send the gauge's 62-byte identification writes (CP2112: at most 61 bytes per write); a real gauge may not need them"
  "ft260||0x0B|5|bus limited: this bridge cannot send the gauge's 62-byte identification writes (FT260: at most 60 bytes per write); a real gauge may not need them"
  "i801||0x0B|5|bus limited: this bridge cannot send the gauge's 62-byte identification writes (i801: no plain I2C); a real gauge may not need them"
  "generic|0x00010000|0x0B|1|bus unusable: cannot use $bus: adapter cannot do SMBus word reads, SMBus word writes, SMBus block reads or SMBus block writes"
  "cp2112||0x0C|1|bus unusable: cannot read word 0x08 at 0x0C: Connection timed out (ETIMEDOUT, no answer or bus error at 0x0C)"
)

# A gauge with a state of its own: a calibration row that is not the default.
onBus generic "" "$NBCAL" --no-records --gauge "i2c:$bus" --no-show >/dev/null
cp "$work/gauge" "$work/before"

for entry in "${cases[@]}"; do
  IFS='|' read -r profile functions address status verdict <<<"$entry"
  name="$profile${functions:+ $functions} at $address"
  actual=0
  onBus "$profile" "$functions" "$NBCAL" --gauge "i2c:$bus" --address "$address" --check-bus \
    >"$work/out" 2>"$work/err" || actual=$?
  [[ $actual -eq $status ]] || fail "$name: exit $actual, expected $status: $(cat "$work/out" "$work/err")"
  [[ ! -s $work/err ]] || fail "$name wrote to standard error: $(cat "$work/err")"
  [[ $(tail -n 1 "$work/out") == "$verdict" ]] || fail "$name: verdict $(tail -n 1 "$work/out")"
  if ((status == 0 || status == 5)); then
    grep -q '^transfer block read (count + up to 32 bytes): ' "$work/out" || fail "$name: no transfer lines"
    grep -q '^read word 0x0D (relative state of charge): 0x' "$work/out" || fail "$name: no live word read"
  fi
  cmp -s "$work/before" "$work/gauge" || fail "$name: the check changed the gauge: $(diff "$work/before" "$work/gauge")"
done
echo "ok: every profile's verdict, nothing written"

# The bcm2835 and the bcm2711 share the adapter name: the adapter's device-tree node tells which
# controller it is, and only the bcm2835's cannot stretch the clock.
# compatible strings | the controller line
controllers=(
  "brcm,bcm2835-i2c|controller brcm,bcm2835-i2c: no clock stretching (a gauge that holds the clock low may fail or read wrong)"
  "brcm,bcm2711-i2c brcm,bcm2835-i2c|controller brcm,bcm2711-i2c: clock stretching as I2C allows it"
  "|controller not named (no of_node/compatible): clock stretching not known"
)
for entry in "${controllers[@]}"; do
  IFS='|' read -r compatible line <<<"$entry"
  # The emulated sysfs is written once beside the state file: one state file per device tree.
  state="$work/controller-${compatible%% *}"
  cp "$work/before" "$state"
  actual=0
  env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=$bus KV_I2C_PROFILE=bcm2835 \
    KV_I2C_COMPATIBLE="$compatible" KV_I2C_DATAFLASH="$state" "$NBCAL" --gauge "i2c:$bus" --check-bus \
    >"$work/out" 2>"$work/err" || actual=$?
  [[ $actual -eq 0 && ! -s $work/err ]] || fail "bcm2835 ($compatible): exit $actual: $(cat "$work/err")"
  [[ $(sed -n 4p "$work/out") == "$line" ]] || fail "bcm2835 ($compatible): $(cat "$work/out")"
done
echo "ok: the bcm2835's controller named from its device tree"

# A pca9548 at 0x70 on the bridge: channel C is /dev/i2c-(96+C), with a gauge of its own.
onMux() {  # onMux PROFILE COMMAND...: COMMAND on the emulated bus with a mux of 8 channels
  local profile=$1; shift
  # The emulated sysfs is written once beside the state files: one fixture per bridge.
  env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=$bus KV_I2C_PROFILE="$profile" \
    KV_I2C_MUX_CHANNELS=8 KV_I2C_DATAFLASH="$work/fixture-$profile" "$@"
}
# bridge | its adapter name
for entry in "mcp2221|MCP2221 usb-i2c bridge" "ft260|FT260 usb-i2c bridge on hidraw2" \
  "cp2112|CP2112 SMBus Bridge on hidraw3"; do
  IFS='|' read -r profile adapter <<<"$entry"
  bridgeStatus=0 channelStatus=0
  onBus "$profile" "" "$NBCAL" --gauge "i2c:$bus" --check-bus >"$work/bridge.out" 2>&1 || bridgeStatus=$?
  onMux "$profile" "$NBCAL" --gauge i2c:/dev/i2c-99 --check-bus >"$work/channel.out" 2>&1 || channelStatus=$?
  [[ $channelStatus -eq $bridgeStatus ]] || fail "$profile channel 3: exit $channelStatus, the bridge's $bridgeStatus"
  [[ $(tail -n 1 "$work/channel.out") == "$(tail -n 1 "$work/bridge.out")" ]] ||
    fail "$profile channel 3: $(tail -n 1 "$work/channel.out"), the bridge: $(tail -n 1 "$work/bridge.out")"
  grep -qxF "through channel 3 of pca9548 at 0x70 on i2c-95 ($adapter)" "$work/channel.out" ||
    fail "$profile channel 3: no chain named: $(cat "$work/channel.out")"
  diff <(grep '^transfer ' "$work/bridge.out") <(grep '^transfer ' "$work/channel.out") >&2 ||
    fail "$profile channel 3: other transfers than on the bridge"
done
echo "ok: behind a mux channel, each bridge's own verdict"

# One process per bus: while one nbcal holds the bus, a second is refused at once.
env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=$bus KV_I2C_PROFILE=mcp2221 \
  KV_I2C_DATAFLASH="$work/gauge" "$NBCAL" --no-records --gauge "i2c:$bus" wait 60 >"$work/first.out" 2>&1 &
first=$!
trap 'kill -KILL "$first" 2>/dev/null; wait "$first" 2>/dev/null || true; rm -rf "$work"' EXIT
# The first holds the bus once its lock shows in /proc/locks (at most 20 s on a loaded machine).
for _ in $(seq 1 200); do
  [[ -n $(awk -v pid="$first" '$2 == "FLOCK" && $5 == pid' /proc/locks) ]] && break
  kill -0 "$first" 2>/dev/null || fail "the first program ended: $(cat "$work/first.out")"
  sleep 0.1
done
status=0
onBus mcp2221 "" "$NBCAL" --no-records --gauge "i2c:$bus" >"$work/second.out" 2>"$work/second.err" || status=$?
[[ $status -eq 1 ]] || fail "the second program on the bus exited $status"
[[ $(cat "$work/second.err") == "nbcal: the bus $bus is in use by $first (nbcal)" ]] ||
  fail "the second program said: $(cat "$work/second.err")"
# tessaro on a held bus says so and exits 1 rather than opening another gauge in its place
# (Qt may talk on standard error too).
if [[ -n ${TESSARO:-} ]]; then
  status=0
  QT_QPA_PLATFORM=offscreen onBus mcp2221 "" "$TESSARO" --no-records --gauge "i2c:$bus" \
    --screenshot "$work/tessaro.png" >"$work/tessaro.out" 2>"$work/tessaro.err" || status=$?
  [[ $status -eq 1 ]] || fail "tessaro on the held bus exited $status"
  grep -qxF "tessaro: the bus $bus is in use by $first (nbcal)" "$work/tessaro.err" ||
    fail "tessaro on the held bus said: $(cat "$work/tessaro.err")"
  [[ ! -e $work/tessaro.png ]] || fail "tessaro on the held bus opened its window"
fi
echo "ok: the second program on the bus was refused"

waitForLock() {  # waitForLock PID OUTPUT: until PID holds a lock (at most 20 s on a loaded machine)
  for _ in $(seq 1 200); do
    [[ -n $(awk -v pid="$1" '$2 == "FLOCK" && $4 == "WRITE" && $5 == pid' /proc/locks) ]] && return
    kill -0 "$1" 2>/dev/null || fail "the first program ended: $(cat "$2")"
    sleep 0.1
  done
  fail "the first program took no lock"
}
checkMux() {  # checkMux NODE STATUS VERDICT: nbcal --check-bus on NODE of the fixture
  local status=0
  onMux mcp2221 "$NBCAL" --gauge "i2c:$1" --check-bus >"$work/check.out" 2>&1 || status=$?
  [[ $status -eq $2 && $(tail -n 1 "$work/check.out") == "$3" ]] ||
    fail "--check-bus on $1: exit $status, $(tail -n 1 "$work/check.out")"
}

# A program on channel 3: the parent is refused, naming the channel; a sibling works at once.
kill -KILL "$first" 2>/dev/null; wait "$first" 2>/dev/null || true
# (through `env` itself, so that $! is nbcal's process)
env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=$bus KV_I2C_PROFILE=mcp2221 \
  KV_I2C_MUX_CHANNELS=8 KV_I2C_DATAFLASH="$work/fixture-mcp2221" \
  "$NBCAL" --no-records --gauge i2c:/dev/i2c-99 wait 60 >"$work/first.out" 2>&1 &
first=$!
waitForLock "$first" "$work/first.out"
checkMux "$bus" 6 "bus in use: the bus $bus is in use through its channel /dev/i2c-99 by $first (nbcal)"
status=0
onMux mcp2221 "$NBCAL" --no-records --gauge "i2c:$bus" tick >/dev/null 2>"$work/parent.err" || status=$?
[[ $status -eq 1 && $(cat "$work/parent.err") == "nbcal: the bus $bus is in use through its channel /dev/i2c-99 by $first (nbcal)" ]] ||
  fail "a run on the parent exited $status: $(cat "$work/parent.err")"
checkMux /dev/i2c-96 0 "bus ok"
# A program on the parent: every channel is refused, naming it.
kill -KILL "$first" 2>/dev/null; wait "$first" 2>/dev/null || true
env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=$bus KV_I2C_PROFILE=mcp2221 \
  KV_I2C_MUX_CHANNELS=8 KV_I2C_DATAFLASH="$work/fixture-mcp2221" \
  "$NBCAL" --no-records --gauge "i2c:$bus" wait 60 >"$work/first.out" 2>&1 &
first=$!
waitForLock "$first" "$work/first.out"
checkMux /dev/i2c-96 6 "bus in use: the bus /dev/i2c-96 is in use through its parent $bus by $first (nbcal)"
echo "ok: the parent and its channels refuse each other, siblings work at once"
