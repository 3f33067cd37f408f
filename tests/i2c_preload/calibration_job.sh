#!/usr/bin/env bash
# The whole calibration job (README example 1) through the shipped nbcal and its real i2c-dev
# adapter code, on a bus emulated at the kernel interface by the preload library as a given
# bridge's driver serves it, compared with the same job on `--gauge sim`: the same data flash and
# the same readings afterwards, or, on a bridge that cannot send the 62-byte identification
# writes, the note at open, the control's messages and nothing written.
#
#   calibration_job.sh PROFILE
#     generic      an adapter with plain I2C and every SMBus transfer
#     plain-i2c    plain I2C and SMBus words only: every block goes as plain I2C messages
#     mcp2221 bcm2835 tiny-usb
#                  bridges that serve every operation of the job
#     mcp2221-busy the MCP2221 with a gauge that acknowledges nothing for 30 ms after each
#                  data-flash row write
#     cp2112 ft260 i801
#                  bridges that cannot send the identification writes: the gauge is not
#                  identified, and the job must end with the note and nothing written
#     mux-mcp2221 mux-ft260 mux-cp2112
#                  the bridge with a pca9548 on it, the gauge on channel 3: the job ends as on
#                  the bridge itself, and no other channel's gauge and nothing on the parent
#                  bus is touched
# Environment: NBCAL, KV_PRELOAD (the library), KV_PRELOAD_FIRST (a runtime that must be loaded
# before it, or empty), TESSARO (optional: a screenshot run on the bus as well).
# On a real bus (the kernel's driver and an impersonated bridge, tests/kernel_vm) instead of the
# emulated one: KV_REAL_BUS (its node), KV_REAL_GAUGE_STATE (the gauge's state file that the
# bridge keeps) and KV_REAL_BENCH_FILE (where the bridge reads the bench values from); there the
# runs sleep on a virtual clock too (the preload loaded for its clock alone: it emulates no bus
# without KV_I2C_BUS), but with KV_REAL_TIME=1, in real time.
#
# With an adapter there is no `bench` step and time is real: as on a bench, the job runs in two
# nbcal runs, the load switched between them (KV_I2C_BENCH), and the gauge keeps its state
# from one run to the next (KV_I2C_DATAFLASH). The runs sleep on a virtual clock
# (KV_I2C_VIRTUAL_TIME: seconds, not a minute). On the emulated bus the gauge lives in nbcal's
# process, so its busy time (mcp2221-busy) passes on the same clock as nbcal's waits: a wait
# shorter than the busy time still meets the gauge's NAK. The job that meets the machine's clock
# is the VM's real-time one (tests/kernel_vm/bridge_checks.sh).
set -euo pipefail

variant=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runs' records stay in the work folder, never in the user's own data folder.
export XDG_DATA_HOME=$work/data
# No such node needs to exist: the preload library answers for this path.
bus=${KV_REAL_BUS:-/dev/i2c-93}
profile=$variant functions="" busy="" channels=""
# The gauge's state file.
state=${KV_REAL_GAUGE_STATE:-$work/dataflash}
if [[ $variant == mux-* ]]; then
  # Channel 3 of the mux is /dev/i2c-97; its gauge keeps its state in <KV_I2C_DATAFLASH>.3.
  profile=${variant#mux-} variant=$profile channels=8 bus=/dev/i2c-97 state=$work/dataflash.3
fi
identifies=1
case $variant in
  generic | mcp2221 | bcm2835 | tiny-usb) ;;
  plain-i2c)
    # I2C_FUNC_I2C | I2C_FUNC_SMBUS_WORD_DATA
    profile=generic functions=0x00600001 ;;
  mcp2221-busy)
    profile=mcp2221 busy=30 ;;
  cp2112 | ft260 | i801)
    identifies=0 ;;
  *)
    echo "unknown adapter variant $variant" >&2; exit 2 ;;
esac

fail() { echo "FAIL ($variant): $*" >&2; exit 1; }

onBus() {  # onBus BENCH COMMAND...: runs COMMAND with the emulated bus, the load set to BENCH
  local bench=$1; shift
  if [[ -n ${KV_REAL_BUS:-} ]]; then
    echo "$bench" >"$KV_REAL_BENCH_FILE"
    if [[ ${KV_REAL_TIME:-} == 1 ]]; then
      "$@"
    else
      env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_VIRTUAL_TIME=1 "$@"
    fi
    return
  fi
  env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=/dev/i2c-93 \
    KV_I2C_MUX_CHANNELS="$channels" KV_I2C_PROFILE="$profile" KV_I2C_FUNCS="$functions" KV_I2C_BUSY_MS="$busy" \
    KV_I2C_BENCH="$bench" KV_I2C_DATAFLASH="$work/dataflash" KV_I2C_VIRTUAL_TIME=1 "$@"
}

run() {  # run NAME COMMAND...: the run exits ${expect:-0} and says nothing on standard error
  local name=$1; shift
  local status=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [[ $status -eq ${expect:-0} ]] || fail "$name exited $status: $(cat "$work/$name.err")"
  [[ ! -s $work/$name.err ]] || fail "$name wrote to standard error: $(cat "$work/$name.err")"
}

runOk() {  # runOk NAME COMMAND...: as run, and no message box was shown
  run "$@"
  if grep '^message ' "$work/$1.out" >&2; then fail "$1 showed a message box"; fi
}

keptState() {  # the gauge is out of calibration mode and raw output
  grep -q '^gauge calibrationMode=0 rawOutput=0$' "$state" ||
    fail "the gauge was left in calibration mode or raw output: $(grep '^gauge' "$state")"
  # Behind the mux, only the channel's own gauge was reached: no other has a state to keep.
  if [[ -n $channels ]]; then
    for kept in "$work"/dataflash "$work"/dataflash.[0-9]*; do
      [[ $kept == "$state" || $kept == *.lock || ! -e $kept ]] || fail "a transfer reached ${kept##*/}"
    done
  fi
}

zeroLoad=(tab 1 click btnCalCCCounter click btnBoardOffset)
withLoad=(tab 1 click btnPackCurrent tab 0
  check chkVoltageCal check 'chkTemp(0)' check 'chkTemp(1)'
  set 'txtActualTemp(0)=25' set 'txtActualTemp(1)=25' click btnCalibrate
  check chkUpdates wait 2)

runNoted() {  # runNoted NAME COMMAND...: exits ${expect:-0}; standard error holds only the bridge's note
  local name=$1; shift
  local status=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [[ $status -eq ${expect:-0} ]] || fail "$name exited $status: $(cat "$work/$name.err")"
  local note
  note=$(head -n 1 "$work/$name.err")
  [[ $note == "nbcal: this bridge cannot send the gauge's 62-byte identification writes ("*"); if the gauge is not identified, this is why" ]] ||
    fail "$name: no note at open: $(cat "$work/$name.err")"
  if grep -vxF "$note" "$work/$name.err" >&2; then fail "$name wrote more than the note to standard error"; fi
  # The note at open, then once after each of the control's "not found" messages.
  local notes messages
  notes=$(grep -cxF "$note" "$work/$name.err")
  messages=$(grep -c '^message kv61730cal|none|Data Flash Configuration not found\.' "$work/$name.out" || true)
  [[ $messages -ge 1 ]] || fail "$name: the failed identification was not reported"
  [[ $notes -eq $((messages + 1)) ]] || fail "$name: $notes notes for $messages messages"
}

if [[ $identifies == 0 ]]; then
  # The operator is told at open why the device may not be identified, and again after the
  # control's own message; nothing is calibrated or written.
  run initial "$NBCAL" --no-records --no-show --dataflash
  # The calibrations clicked failed: nbcal exits 4.
  expect=4 runNoted i2c-zero onBus current=0 "$NBCAL" --gauge "i2c:$bus" --panel "${zeroLoad[@]}"
  expect=4 runNoted i2c-load onBus current=-2000 "$NBCAL" --gauge "i2c:$bus" --panel "${withLoad[@]}"
  for name in i2c-zero i2c-load; do
    if grep -E '^panel (imageCCOffsetDone|ImgBoardOffset|ImgPackCurrent|imgCalDoneBox) .*visible=1' \
      "$work/$name.out" >&2; then fail "$name: a done mark without a calibration"; fi
  done
  keptState
  if [[ -e $state ]]; then grep '^dataflash row ' "$state"; fi | grep -Ev ' row [0-9]+( 00){32}$' >"$work/i2c.rows" || true
  diff -u "$work/initial.out" "$work/i2c.rows" >&2 || fail "the data flash was changed"
  echo "ok ($variant): not identified, nothing written"
  exit 0
fi

runOk sim "$NBCAL" --panel --dataflash bench current=0 "${zeroLoad[@]}" bench current=-2000 "${withLoad[@]}"
runOk i2c-zero onBus current=0 "$NBCAL" --gauge "i2c:$bus" --panel "${zeroLoad[@]}"
runOk i2c-load onBus current=-2000 "$NBCAL" --gauge "i2c:$bus" --panel "${withLoad[@]}"

# Each calibration shows its done mark in the run that made it.
doneMark() { grep -q "^panel $2 enabled=1 visible=1 " "$work/$1.out" || fail "$1: $2 not shown"; }
doneMark i2c-zero imageCCOffsetDone
doneMark i2c-zero ImgBoardOffset
doneMark i2c-load ImgPackCurrent
doneMark i2c-load imgCalDoneBox

# The readings after the job: the gauge reads the bench as it does after the simulated job.
readings='^panel (txtCalMeas|txtMeasTemp|txtMeasuredCurrent|txtVoltage|txtCurrent)'
grep -E "$readings" "$work/sim.out" >"$work/sim.readings" || true
grep -E "$readings" "$work/i2c-load.out" >"$work/i2c.readings" || true
[[ -s $work/sim.readings ]] || fail "no readings in the simulated run"
diff -u "$work/sim.readings" "$work/i2c.readings" >&2 || fail "the readings differ from the simulated job"

# The data flash the gauge keeps: row 0 (the calibration) exactly as after the simulated job,
# and every other row too (--dataflash prints row 0 and the rows that are not all zero), but
# for the sensor-select bit (row 15 byte 12 bit 0): every reading of both temperatures flips
# it, and the job on the bus has one start-up more.
keptState
grep '^dataflash row 0 ' "$work/sim.out" >"$work/sim.row0"
grep '^dataflash row 0 ' "$state" >"$work/i2c.row0" || fail "no row 0 kept"
diff -u "$work/sim.row0" "$work/i2c.row0" >&2 || fail "row 0 differs from the simulated job"
rowsBesideSensorSelect() {  # the "dataflash row" lines of row 0 and of rows not all zero, bit masked
  local dataflash row n bytes
  while read -r dataflash row n bytes; do
    [[ $dataflash == dataflash && $row == row ]] || continue
    [[ $n == 0 || $bytes =~ [1-9A-F] ]] || continue
    if [[ $n == 15 ]]; then
      read -ra b <<<"$bytes"
      b[12]=$(printf '%02X' $((16#${b[12]} & 0xFE)))
      bytes="${b[*]}"
    fi
    echo "dataflash row $n $bytes"
  done <"$1"
}
rowsBesideSensorSelect "$work/sim.out" >"$work/sim.rows"
rowsBesideSensorSelect "$state" >"$work/i2c.rows"
diff -u "$work/sim.rows" "$work/i2c.rows" >&2 || fail "the data flash differs from the simulated job"

# tessaro opens the same bus, runs the start-up and takes its screenshot (Qt may talk on
# standard error; the exit status and the picture count). Its trace shows the kernel's view as
# nbcal's does: every transfer that went through has its ioctl just ahead.
if [[ -n ${TESSARO:-} && $variant == generic ]]; then
  status=0
  QT_QPA_PLATFORM=offscreen onBus current=-2000 "$TESSARO" --gauge "i2c:$bus" --screenshot "$work/tessaro.png" \
    --trace "$work/tessaro.trace" --trace-bus >"$work/tessaro.out" 2>"$work/tessaro.err" || status=$?
  [[ $status -eq 0 ]] || fail "tessaro exited $status: $(cat "$work/tessaro.err")"
  [[ $(head -c 8 "$work/tessaro.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "tessaro wrote no PNG screenshot"
  grep -q ' ioctl I2C_' "$work/tessaro.trace" || fail "no ioctl lines in tessaro's trace"
  awk '/ (Read|Write)SMBus[A-Za-z_]* .*-> rc=0/ && prev !~ / ioctl I2C_(SMBUS|RDWR) .* -> ok$/ { print; bad = 1 }
       { prev = $0 } END { exit bad }' "$work/tessaro.trace" >&2 || fail "a transfer without its ioctl in tessaro's trace"
fi
echo "ok ($variant): $(cat "$work/i2c.row0")"
