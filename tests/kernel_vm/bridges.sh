# Sourced by the bridge scripts in the test VM: the adapter a driver made, the bridge pulled, and
# the checks every bridge runs the same way. Each script sets $bridge (the bridge program's
# process) and defines fail().

waitForAdapter() {  # waitForAdapter DRIVER: waits (60 s) for DRIVER's I2C adapter; prints its node
  local driver=$1 adapter
  for _ in $(seq 600); do
    for adapter in /sys/bus/usb/drivers/"$driver"/*/i2c-[0-9]* /sys/bus/hid/drivers/"$driver"/*/i2c-[0-9]*; do
      if [[ -c /dev/${adapter##*/} ]]; then
        echo "/dev/${adapter##*/}"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

pull() {  # the bridge program ends: its gadget disconnects from the bus
  kill "$bridge"
  wait "$bridge" || true
}

waitGone() {  # waitGone NODE: the driver removed the adapter (once no program holds it open)
  for _ in $(seq 200); do
    [[ -e $1 ]] || return 0
    sleep 0.1
  done
  fail "$1 still there 20 s after the bridge was unplugged"
}

emulated() {  # emulated PROFILE BUS COMMAND...: COMMAND on the emulated bus PROFILE, named as BUS
  local profile=$1 node=$2; shift 2
  env LD_PRELOAD="$KV_PRELOAD" KV_I2C_BUS="$node" KV_I2C_PROFILE="$profile" \
    KV_I2C_ADAPTER_NAME="$(cat "/sys/class/i2c-dev/${node#/dev/}/name")" KV_I2C_DATAFLASH="$work/emulated-gauge" "$@"
}

compareCheckBus() {  # compareCheckBus PROFILE BUS [NBCAL OPTION...]: --check-bus as on the emulated bus
  local profile=$1 node=$2; shift 2
  local real=0 emulatedStatus=0
  "$NBCAL" --gauge "i2c:$node" "$@" --check-bus >"$work/check.real" 2>&1 || real=$?
  emulated "$profile" "$node" "$NBCAL" --gauge "i2c:$node" "$@" --check-bus >"$work/check.emulated" 2>&1 ||
    emulatedStatus=$?
  cat "$work/check.real"
  diff -u "$work/check.emulated" "$work/check.real" >&2 ||
    fail "--check-bus $* through the kernel differs from the emulated bus (- emulated, + kernel)"
  ((real == emulatedStatus)) || fail "--check-bus $*: exit $real through the kernel, $emulatedStatus emulated"
  return $real
}

checkNak() {  # checkNak PROFILE BUS: nothing answers at 0x0C: the verdict, the errno, as emulated
  local profile=$1 node=$2 status=0
  compareCheckBus "$profile" "$node" --address 0x0C || status=$?
  ((status == 1)) || fail "--check-bus at 0x0C exited $status"
  if i2cget -y "${node#/dev/i2c-}" 0x0c 0x08 w >"$work/nak.out" 2>&1; then fail "i2cget read at 0x0C: $(cat "$work/nak.out")"; fi
  echo "i2cget at 0x0C: $(cat "$work/nak.out")"
  tail -n 1 "$work/check.real" >"$work/nak.verdict"
}

checkUnplug() {  # checkUnplug BUS: the bridge pulled while a calibration runs
  local node=$1
  local before status=0
  mkfifo "$work/steps" "$work/answers"
  # The start-up waits on a virtual clock (the preload for its clock alone); the calibration,
  # which the pull must meet in its middle, in real time: from the first step's answer on.
  env LD_PRELOAD="$KV_PRELOAD" KV_I2C_VIRTUAL_TIME=1 KV_I2C_REAL_TIME_FILE="$work/real-time" \
    "$NBCAL" --gauge "i2c:$node" --dut UNPLUG-1 --records "$work/unplug.sqlite" --steps - <"$work/steps" \
    >"$work/answers" 2>"$work/unplug.err" &
  local run=$!
  exec {to}>"$work/steps" {from}<"$work/answers"
  local line
  printf 'tab 1\n' >&"$to"
  while IFS= read -r line <&"$from"; do [[ $line != "step 1 "* ]] || break; done
  [[ $line == "step 1 ok" ]] || fail "before the unplug: $line"
  touch "$work/real-time"
  before=$(grep '^dataflash row 0 ' "$work/gauge")
  # The offset calibration takes seconds on the bus: pulled after one, it is in the middle.
  printf 'click btnCalCCCounter\n' >&"$to"
  sleep 1
  local pulled
  pulled=$(cut -d' ' -f1 /proc/uptime)
  pull
  # The next step once the kernel took the adapter away (on a bridge whose calibration already
  # failed at the identification, nbcal could otherwise end before it did).
  for _ in $(seq 100); do [[ -e $node ]] || break; sleep 0.1; done
  printf 'end\n' >&"$to"
  exec {to}>&-
  cat <&"$from" >"$work/unplug.out"
  exec {from}<&-
  wait "$run" || status=$?
  waitGone "$node"
  local ended
  ended=$(cut -d' ' -f1 /proc/uptime)
  echo "nbcal exited $status $(awk -v a="$pulled" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') s after the unplug"
  cat "$work/unplug.err" "$work/unplug.out"
  ((status != 0)) || fail "nbcal exited 0 after the bridge was pulled: $(cat "$work/unplug.out")"
  grep -q "$node" "$work/unplug.err" "$work/unplug.out" || fail "no message names $node: $(cat "$work/unplug.err")"
  grep -q '^record [0-9a-f-]* ' "$work/unplug.out" || fail "the record was not closed: $(tail -n 3 "$work/unplug.out")"
  [[ $(grep '^dataflash row 0 ' "$work/gauge" || true) == "$before" ]] || fail "row 0 changed by a calibration cut off"
  [[ $(grep -c '^dataflash row ' "$work/gauge") == 256 ]] || fail "the gauge's rows are not whole"
}

checkPeersAgainstCheckBus() {  # checkPeersAgainstCheckBus BUS: i2c-tools read what --check-bus read
  # For a bridge whose start-up stops at the identification, the trace holds too little: the
  # words and the raw-output block that the bus check read (compareCheckBus's output) serve.
  local node=$1 number=${1#/dev/i2c-} command name value read functions said expected tool ours
  functions=$(sed -n 's/^functions 0x[0-9A-F]* //p' "$work/check.real")
  i2cdetect -F "$number" >"$work/funcs" || fail "i2cdetect -F: $(cat "$work/funcs")"
  while IFS='|' read -r tool ours; do
    said=$(sed -n "s/^$tool  *\(yes\|no\)$/\1/p" "$work/funcs")
    expected=no
    [[ " $functions " == *" $ours "* ]] && expected=yes
    [[ $said == "$expected" ]] || fail "i2cdetect -F says '$tool' $said, --check-bus read $functions"
  done <<'TABLE'
I2C|I2C
SMBus Read Word|SMBUS_READ_WORD_DATA
SMBus Block Read|SMBUS_READ_BLOCK_DATA
SMBus Block Write|SMBUS_WRITE_BLOCK_DATA
TABLE
  while read -r command name value; do
    read=$(i2cget -y "$number" 0x0b "$command" w) || fail "i2cget $command w"
    [[ ${read,,} == "${value,,}" ]] || fail "word $command: i2cget reads $read, --check-bus $value"
  done < <(sed -n 's/^read word \(0x0[9AD]\) (\([a-z ]*\)): \(0x[0-9A-F]*\)$/\1 \2 \3/p' "$work/check.real" |
    awk '{ print $1, "-", $NF }')
  local block count
  block=$(sed -n 's/^read block 0x23 as I2C write-then-read: \([0-9]*\) bytes \(.*\)$/\1 \2/p' "$work/check.real")
  [[ -n $block ]] || fail "--check-bus read no raw-output block"
  read -r count block <<<"$block"
  read=$(i2ctransfer -y "$number" w1@0x0b 0x23 "r$((count + 1))") || fail "i2ctransfer 0x23"
  [[ "$read" == "$(printf '0x%02x' "$count") $(printf '0x%s ' $block | tr 'A-F' 'a-f' | sed 's/ $//')" ]] ||
    fail "block 0x23: i2ctransfer reads $read, --check-bus $count bytes $block"
  echo "ok: i2c-tools read what --check-bus read"
}

compareTransferTables() {  # compareTransferTables PROFILE BUS: the same transfers, the same outcome
  local profile=$1 node=$2 kernel emulatedLine name allowed
  # The emulated gauge starts as the bridge's is now, on the same bench: the table writes to both.
  cp "$work/gauge" "$work/emulated-gauge"
  "$KV_TRANSFER_TABLE" "$node" >"$work/table.kernel" || fail "the transfer table through the kernel did not run"
  KV_I2C_BENCH=$(cat "$work/bench" 2>/dev/null || true) \
    emulated "$profile" "$node" "$KV_TRANSFER_TABLE" "$node" >"$work/table.emulated" ||
    fail "the transfer table on the emulated bus did not run"
  allowed=$(awk -v p="$profile" '$1 == p { print $2 }' "$(dirname "${BASH_SOURCE[0]}")/transfer_differences")
  local unlisted=0
  while IFS='|' read -r kernel emulatedLine; do
    [[ $kernel != "$emulatedLine" ]] || continue
    name=${kernel%% *}
    if grep -qxF "$name" <<<"$allowed"; then
      echo "differs, as listed: $kernel (emulated: ${emulatedLine#* })"
    else
      echo "DIFFERS: $kernel through the kernel, ${emulatedLine#* } emulated" >&2
      unlisted=$((unlisted + 1))
    fi
  done < <(paste -d'|' "$work/table.kernel" "$work/table.emulated")
  ((unlisted == 0)) || fail "the transfer table: $unlisted differences not listed in transfer_differences"
  echo "ok: $(wc -l <"$work/table.kernel") transfers as emulated"
}

checkBusyAfterRowWrite() {  # checkBusyAfterRowWrite BUS AS-I2C: a row written, the gauge busy until told otherwise
  # A data-flash row written back as nbcal writes it on this bridge (row request, then an SMBus
  # block, or with AS-I2C=1 the same bytes as one I2C message), the gauge busy after it (the
  # bridge's busy file, $work/busy: an hour), then the bus check while the gauge programs its
  # flash: the bridge's own NAK, named for the bus, no hang; then, the gauge done (the busy file
  # rewritten ends its busy time before the next transfer: no clock to race), the bus as before
  # and the row as it was.
  local node=$1 asI2c=$2 number=${1#/dev/i2c-} row status=0 expected
  echo 3600000 >"$work/busy"
  i2cset -y "$number" 0x0b 0x00 0x0105 w || fail "row request: i2cset"
  row=$(i2ctransfer -y "$number" w1@0x0b 0x2f r33) || fail "row 5: i2ctransfer"
  [[ ${row%% *} == 0x20 ]] || fail "row 5 read as $row"
  # shellcheck disable=SC2086 # the row's bytes, one argument each
  if ((asI2c)); then
    i2ctransfer -y "$number" w34@0x0b 0x2f $row || fail "row 5 written back: i2ctransfer"
  else
    i2cset -y "$number" 0x0b 0x2f ${row#* } s || fail "row 5 written back: i2cset"
  fi
  "$NBCAL" --gauge "i2c:$node" --check-bus >"$work/busy.out" 2>&1 || status=$?
  cat "$work/busy.out"
  ((status == 1)) || fail "--check-bus on a busy gauge exited $status"
  expected=$(sed 's/0x0C/0x0B/g' "$work/nak.verdict")
  [[ $(tail -n 1 "$work/busy.out") == "$expected" ]] ||
    fail "a busy gauge is not this bridge's NAK: $(tail -n 1 "$work/busy.out"), a NAK: $(cat "$work/nak.verdict")"
  grep -qxF "bus $node at 0x0B" "$work/busy.out" || fail "the bus check does not name $node"
  echo 0 >"$work/busy"
  status=0
  "$NBCAL" --gauge "i2c:$node" --check-bus >"$work/after.out" 2>&1 || status=$?
  ((status == checkStatus)) || fail "--check-bus after the busy time exited $status: $(tail -n 1 "$work/after.out")"
  i2cset -y "$number" 0x0b 0x00 0x0105 w || fail "row request: i2cset"
  [[ $(i2ctransfer -y "$number" w1@0x0b 0x2f r33) == "$row" ]] || fail "row 5 changed"
  echo "ok: a busy gauge after a row write: $(tail -n 1 "$work/busy.out")"
}
