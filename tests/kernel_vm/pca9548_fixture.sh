#!/usr/bin/env bash
# In the test VM (vm_run.sh): a fixture of eight packs. An i2c-tiny-usb impersonated on dummy_hcd
# (kv_usb_bridge) with a PCA9548 at 0x70 on its bus and a simulated gauge on each of its eight
# channels, each with its own data flash and its own bench; Linux's i2c-mux-pca954x bound to it
# through new_device; eight nbcal started at once, one per channel, all recording into one
# station file. Checked: eight records, one per pack; each gauge's row 0 as `--gauge sim` leaves
# it for that gauge's bench; each gauge's own trace holds exactly its own run's transfers; a
# program on the parent bus is refused while the channels work. Prints the eight packs' wall time.
# Environment: NBCAL, KV_BRIDGE (kv_usb_bridge), KV_PCA954X (the module, make_pca954x_module.sh).
set -euo pipefail
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data
packs=8
fail() { echo "FAIL (pca9548): $*" >&2; exit 1; }
section() { echo "== pca9548: $* ($(cut -d' ' -f1 /proc/uptime) s)"; }
now() { cut -d' ' -f1 /proc/uptime; }
# shellcheck source=bridges.sh
source "$(dirname "$0")/bridges.sh"

[[ -r ${KV_PCA954X:-} ]] || fail "no i2c-mux-pca954x module at '${KV_PCA954X:-}' (make_pca954x_module.sh; scripts/deps)"
modprobe -a dummy_hcd gadgetfs i2c-dev i2c-tiny-usb i2c-mux || fail "cannot load the modules"
insmod "$KV_PCA954X" || fail "cannot load $KV_PCA954X"
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget || fail "cannot mount gadgetfs"

# Each pack its own bench: its offsets differ, and so does the row 0 its calibration leaves.
bench() { echo "current=0 ccOffsetRaw=$((-75 + 2 * $1)) boardRaw=$((-72 + $1))"; }
section "row 0 on --gauge sim for each bench"
for ((c = 0; c < packs; c++)); do
  steps=()
  for value in $(bench "$c"); do steps+=(bench "$value"); done
  "$NBCAL" --no-records --dataflash "${steps[@]}" tab 1 click btnCalCCCounter click btnBoardOffset >"$work/sim.$c" 2>&1 ||
    fail "--gauge sim for bench $c: $(cat "$work/sim.$c")"
  grep '^dataflash row 0 ' "$work/sim.$c" >"$work/row0.$c" || fail "--gauge sim printed no row 0"
  bench "$c" >"$work/bench.$c"
done
[[ $(sort -u "$work"/row0.* | wc -l) -eq $packs ]] || fail "the benches do not leave eight different rows 0"

section "the bridge, the mux and its channels"
"$KV_BRIDGE" tiny-usb /dev/gadget/dummy_udc --state "$work/gauge" --bench-file "$work/bench" --mux-channels $packs \
  2>>"$work/bridge.err" &
bridge=$!
bus=$(waitForAdapter i2c-tiny-usb) || fail "the driver did not bind: $(cat "$work/bridge.err")"
parent=${bus#/dev/i2c-}
echo "pca9548 0x70" >"/sys/bus/i2c/devices/i2c-$parent/new_device" || fail "new_device refused the pca9548"
mux=/sys/bus/i2c/devices/$parent-0070
channels=()
for ((c = 0; c < packs; c++)); do
  for _ in $(seq 300); do [[ -L $mux/channel-$c ]] && break; sleep 0.1; done
  [[ -L $mux/channel-$c ]] || fail "i2c-mux-pca954x made no channel $c: $(dmesg | tail -n 5)"
  node=/dev/$(basename "$(readlink "$mux/channel-$c")")
  for _ in $(seq 100); do [[ -c $node ]] && break; sleep 0.1; done
  [[ -c $node ]] || fail "no $node for channel $c"
  channels+=("$node")
done
echo "i2c-$parent ($(cat "/sys/class/i2c-dev/i2c-$parent/name")): $(cat "$mux/name") at 0x70, channels ${channels[*]}"
echo "channel 0: $(cat "/sys/class/i2c-dev/${channels[0]#/dev/}/name")"

section "eight packs at once"
# Channel 0's run takes its steps from a pipe and ends only when told: it still holds its channel
# when the program on the parent tries, however fast the others are.
mkfifo "$work/steps" "$work/answers"
run() {  # run CHANNEL NBCAL-ARGUMENT...: one pack's run on its channel (run in the background, it is nbcal)
  local c=$1; shift
  exec "$NBCAL" --gauge "i2c:${channels[c]}" --dut "PK-$c" --records "$work/station.sqlite" --trace "$work/trace.$c" \
    --trace-bus "$@" 2>"$work/err.$c"
}
pids=()
started=$(now)
run 0 --steps - <"$work/steps" >"$work/answers" &
pids+=($!)
for ((c = 1; c < packs; c++)); do
  run "$c" tab 1 click btnCalCCCounter click btnBoardOffset >"$work/out.$c" &
  pids+=($!)
done
exec {to}>"$work/steps" {from}<"$work/answers"
printf 'tab 1\nclick btnCalCCCounter\nclick btnBoardOffset\n' >&"$to"
while IFS= read -r line <&"$from"; do
  echo "$line" >>"$work/out.0"
  [[ $line != "step 1 "* ]] || break
done
[[ $line == "step 1 ok" ]] || fail "channel 0: $line"

# The parent is refused, naming one of the channels at work and its holder.
status=0
"$NBCAL" --no-records --gauge "i2c:$bus" tick >/dev/null 2>"$work/parent.err" || status=$?
said=$(cat "$work/parent.err")
echo "on the parent: $said"
[[ $status -eq 1 && $said =~ ^"nbcal: the bus $bus is in use through its channel "(/dev/i2c-[0-9]+)" by "([0-9]+)" (nbcal)"$ ]] ||
  fail "a run on the parent bus exited $status: $said"
[[ " ${channels[*]} " == *" ${BASH_REMATCH[1]} "* && " ${pids[*]} " == *" ${BASH_REMATCH[2]} "* ]] ||
  fail "the parent's refusal names no channel run: $said"

printf 'end\n' >&"$to"
exec {to}>&-
cat <&"$from" >>"$work/out.0"
exec {from}<&-
# Each pack's wall time from the common start to its end; the last one is the fixture's.
walls=()
running=("${pids[@]}")
while ((${#running[@]})); do
  status=0
  wait -n -p ended "${running[@]}" || status=$?
  ended_at=$(now)
  for ((c = 0; c < packs; c++)); do [[ ${pids[c]} != "$ended" ]] || break; done
  left=()
  for pid in "${running[@]}"; do [[ $pid == "$ended" ]] || left+=("$pid"); done
  running=("${left[@]}")
  walls[c]=$(awk -v a="$started" -v b="$ended_at" 'BEGIN { printf "%.1f", b - a }')
  [[ $status -eq 0 ]] || fail "channel $c: nbcal exited $status: $(cat "$work/err.$c") $(tail -n 3 "$work/out.$c")"
  [[ ! -s $work/err.$c ]] || fail "channel $c wrote to standard error: $(cat "$work/err.$c")"
done
slowest=$(printf '%s\n' "${walls[@]}" | sort -g | tail -n 1)
echo "eight packs at once through one i2c-tiny-usb and a pca9548: $slowest s wall (each pack: ${walls[*]} s)"

section "records, rows and traces"
for ((c = 0; c < packs; c++)); do
  id=$(awk '$1 == "record" && $3 == "pass" { print $2 }' "$work/out.$c")
  [[ -n $id ]] || fail "channel $c: no passed record: $(tail -n 3 "$work/out.$c")"
  kept=$(sqlite3 "$work/station.sqlite" "SELECT dut || ' ' || outcome FROM records WHERE id = '$id'")
  [[ $kept == "PK-$c pass" ]] || fail "channel $c: the station file keeps record $id as '$kept'"
done
[[ $(sqlite3 "$work/station.sqlite" "SELECT count(*) FROM records") -eq $packs ]] ||
  fail "the station file holds $(sqlite3 "$work/station.sqlite" "SELECT count(*) FROM records") records"

# The command byte of each transfer: from nbcal's view of its ioctls, and from the gauge's own.
nbcalCommands() {
  awk '$2 == "ioctl" && $3 == "I2C_SMBUS" { print $6 }
       $2 == "ioctl" && $3 == "I2C_RDWR" { gsub(/[][]/, "", $6); print "0x" $6 }' "$1"
}
gaugeCommands() { awk '{ gsub(/[][]/, "", $3); print "0x" $3 }' "$1"; }
for ((c = 0; c < packs; c++)); do
  grep -q '^gauge calibrationMode=0 rawOutput=0$' "$work/gauge.$c" || fail "channel $c's gauge left in calibration mode"
  diff -u "$work/row0.$c" <(grep '^dataflash row 0 ' "$work/gauge.$c") >&2 ||
    fail "channel $c's row 0 is not --gauge sim's for its bench (- sim, + gauge)"
  [[ -s $work/gauge.$c.trace ]] || fail "channel $c's gauge saw no transfer"
  diff -u <(nbcalCommands "$work/trace.$c") <(gaugeCommands "$work/gauge.$c.trace") >"$work/trace.diff" ||
    fail "channel $c's gauge saw other transfers than its run sent (- nbcal, + gauge): $(head -n 20 "$work/trace.diff")"
  echo "channel $c: $(wc -l <"$work/gauge.$c.trace") transfers, all its own; $(cat "$work/row0.$c")"
done
[[ ! -e $work/gauge ]] || fail "a gauge state appeared for the parent bus"
pull
echo "ok: $packs packs calibrated at once behind i2c-mux-pca954x, each through its own channel"
