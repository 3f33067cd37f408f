#!/usr/bin/env bash
# Eight packs at once behind a mux on the emulated bus: a pca9548 on an MCP2221, one nbcal per
# channel started together, each running the two offset calibrations on its own gauge. Every
# run ends with its own record; every channel's gauge carries the same calibration as the others
# (the same bench), each was reached through its own channel only, and nothing reached the
# parent bus's gauge.
# Environment: NBCAL, KV_PRELOAD, KV_PRELOAD_FIRST (as for calibration_job.sh).
set -euo pipefail

work=$(mktemp -d)
pids=()
trap 'for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data
fail() { echo "FAIL: $*" >&2; exit 1; }

packs=8
for ((c = 0; c < packs; c++)); do
  env LD_PRELOAD="${KV_PRELOAD_FIRST:+$KV_PRELOAD_FIRST:}$KV_PRELOAD" KV_I2C_BUS=/dev/i2c-93 KV_I2C_PROFILE=mcp2221 \
    KV_I2C_MUX_CHANNELS=$packs KV_I2C_BENCH=current=0 KV_I2C_DATAFLASH="$work/gauge" \
    "$NBCAL" --gauge "i2c:/dev/i2c-$((94 + c))" --dut "PK-$c" --trace "$work/trace.$c" \
    tab 1 click btnCalCCCounter click btnBoardOffset >"$work/out.$c" 2>"$work/err.$c" &
  pids+=($!)
done
for ((c = 0; c < packs; c++)); do
  status=0
  wait "${pids[c]}" || status=$?
  [[ $status -eq 0 ]] || fail "channel $c: nbcal exited $status: $(cat "$work/err.$c")"
  [[ ! -s $work/err.$c ]] || fail "channel $c wrote to standard error: $(cat "$work/err.$c")"
done
pids=()

ids=$(for ((c = 0; c < packs; c++)); do
  tail -n 1 "$work/out.$c" | awk '$1 == "record" && $3 == "pass" { print $2 }'
done | sort -u | wc -l)
[[ $ids -eq $packs ]] || fail "$ids distinct passed records for $packs packs"

grep '^dataflash row 0 ' "$work/gauge.0" >"$work/row0" || fail "channel 0's gauge kept no row 0"
for ((c = 0; c < packs; c++)); do
  grep -q '^gauge calibrationMode=0 rawOutput=0$' "$work/gauge.$c" || fail "channel $c's gauge left in calibration mode"
  diff -u "$work/row0" <(grep '^dataflash row 0 ' "$work/gauge.$c") >&2 || fail "channel $c's row 0 differs"
  grep -q 'WriteSMBusBlock' "$work/trace.$c" || fail "channel $c's trace holds no row write"
done
[[ ! -e $work/gauge ]] || fail "a transfer reached the parent bus's gauge"
echo "ok: $packs packs calibrated at once, each through its own channel"
