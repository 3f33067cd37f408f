#!/usr/bin/env bash
# The whole calibration job through tessaro's window on a real X server (Xvfb, openbox) of a
# small laptop's 1366x768, with real input events from xdotool: clicks and typing only. The
# first pack ends with the four done marks on the panel and the gauge reading the bench (the
# trace shows the last reading), after one calibration the control refuses, which the saved
# log names; Next pack (Ctrl+N, the DUT typed as a scanner does) starts the second pack with
# no done mark, and a third pack gets one calibration; each pack's record carries its own DUT
# and its outcome, and tessaro's event loop never went more than 100 ms without answering.
#   tessaro_x11_test.sh APPDIR PANEL_LOCATOR
set -euo pipefail
appdir=$1
locator=$2
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps)"; exit 0; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/tessaro.log" ] && sed 's/^/tessaro: /' "$work/tessaro.log" >&2
  # What the screen showed, beside the test's output.
  if [ -n "${DISPLAY:-}" ] && [ -n "${KV_LOCATOR_SCREEN:-}" ] && "$locator" --screen "$KV_LOCATOR_SCREEN" 2>/dev/null; then
    echo "the screen: $KV_LOCATOR_SCREEN" >&2
  fi
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1; shift
  local until=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}

# Xvfb picks a free display itself and writes its number to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 20 xdotool getdisplaygeometry || fail "no X display $DISPLAY"

export KV_LOCATOR_SCREEN=${KV_X11_SCREEN:-$PWD/tessaro_x11_screen.png}
# In the sanitizer build: the system libraries the xcb platform loads keep some memory to the end.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/runtime"
# tessaro notes how long its event loop went without answering (less the time it waited for a CPU).
export TESSARO_ANSWER_LOG=$work/answers.txt
"$appdir/tessaro" --trace "$work/trace.txt" --dut PK-A1 >"$work/tessaro.log" 2>&1 &
tessaro=$!
pids+=("$tessaro")

# The title: "Tessaro — STATE — DUT".
title_is() { xdotool search --name "^Tessaro — $1 — ${dut}\$"; }
dut=PK-A1
state() { xdotool search --name '^Tessaro — ' getwindowname 2>/dev/null | head -n1; }
# Waits for the control to be idle again after an operation of up to $1 seconds.
wait_idle() { wait_for "$1" title_is Idle || fail "not idle after ${1}s: $(state)"; }
transfers() { wc -l <"$work/trace.txt"; }
trace_grew() { (($(transfers) > $1)); }
# Runs the input that follows, which starts an operation: waits until it has begun talking to
# the gauge (the trace grows), then until it has finished, up to $1 seconds.
operation() {
  local limit=$1; shift
  local before
  before=$(transfers)
  "$@"
  wait_for 20 trace_grew "$before" || fail "no operation started by: $*"
  wait_idle "$limit"
}

wait_for 30 xdotool search --name '^Tessaro' || fail "no tessaro window"
window=$(xdotool search --name '^Tessaro' | head -n1)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
wait_idle 60   # start-up, about 15 s

# The whole window, its status bar at the bottom, lies on the 768-pixel screen.
eval "$(xdotool getwindowgeometry --shell "$window")"
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
((X >= 0 && Y >= 0 && X + WIDTH <= screen_width && Y + HEIGHT <= screen_height)) ||
  fail "the window ${WIDTH}x${HEIGHT}+${X}+${Y} does not fit the ${screen_width}x${screen_height} screen"

# The screen as it is now, and whether it differs from such a picture.
screen_to() { "$locator" --screen "$1"; }
screen_differs() { screen_to "$work/now.png" && ! cmp -s "$1" "$work/now.png"; }
# The panel's first page shows: its anchor, the voltage/temperature help box, is on the screen.
first_page() { env -u KV_PANEL_ORIGIN "$locator" --origin; }
second_page() { ! first_page; }
# The window whose title matches $1 has the input focus, so typing reaches it.
focused() { xdotool getactivewindow getwindowname | grep -q -- "$1"; }

# The whole panel, as an operator on this small screen sees it: the docks below it are closed
# from the View menu (Chart, then Log, which takes its place); each step waits for the window
# to change.
for dock in h l; do
  screen_to "$work/before.png" || fail "cannot read the screen"
  xdotool key alt+w "$dock"
  wait_for 10 screen_differs "$work/before.png" || fail "the View menu's key $dock changed nothing"
done

declare -A at=()
locate() {
  local name x y
  while read -r name x y; do at[$name]="$x $y"; done < <("$locator" "$@") || true
  for name in "$@"; do [ -n "${at[$name]:-}" ] || fail "cannot locate $name on the screen"; done
}
# tessaro takes X input in the order it was sent: a click or a key after these is handled after
# them. Only what reads the screen waits for the window to show their effect.
click() { xdotool mousemove --sync ${at[$1]} click 1; }
type_into() { click "$1"; xdotool key ctrl+a; xdotool type --delay 50 "$2"; }
# The panel where it rests: found at the same place twice in a row.
origin_steady() {
  local first
  first=$(first_page) && [ "$first" = "$(first_page)" ] && echo "$first"
}
# The panel is a little taller than its place on this screen: its scroll area follows the
# focus, so the panel is found again (on its first page, once it has stopped moving) before the
# controls are clicked.
relocate() {
  unset KV_PANEL_ORIGIN
  wait_for 10 origin_steady || fail "cannot find the panel on the screen"
  KV_PANEL_ORIGIN=$(origin_steady) || fail "the panel does not stay in its place"
  export KV_PANEL_ORIGIN
  locate btncalpg1 btncalpage2 btnCalCCCounter btnBoardOffset btnPackCurrent btnCalibrate \
         chkVoltageCal 'chkTemp(0)' 'chkTemp(1)' 'txtActualTemp(0)' 'txtActualTemp(1)'
}
relocate

# A calibration the control refuses: the board offset while the load is on. Its box is
# answered with Enter.
click btncalpg1
before=$(transfers)
click btnBoardOffset
wait_for 20 trace_grew "$before" || fail "the board offset did not start"
wait_for 30 focused '^Tessaro$' || fail "no box for the refused board offset: $(state)"
xdotool key Return
wait_idle 30

# The offsets with the load off (the bench's button), on the second page.
xdotool key alt+o
operation 30 click btnCalCCCounter
operation 30 click btnBoardOffset
# The load on again: the bench's current box, typed.
xdotool key alt+u ctrl+a; xdotool type --delay 50 -- "-2000"; xdotool key Return
operation 30 click btnPackCurrent
# Voltage and both temperatures on the first page.
click btncalpage2
relocate
click chkVoltageCal
click 'chkTemp(0)'
click 'chkTemp(1)'
type_into 'txtActualTemp(0)' 25
type_into 'txtActualTemp(1)' 25
relocate
operation 30 click btnCalibrate
# Read the gauge once more (F5) to show the calibrated readings.
operation 60 xdotool key F5

# The done marks: the voltage/temperature one on this page, the other three on the second.
relocate
done_marks=$("$locator" --done)
click btncalpg1
wait_for 10 second_page || fail "the second page does not show"
done_marks=$(printf '%s\n%s\n' "$done_marks" "$("$locator" --done)" | sort -u | grep . | tr '\n' ' ')
[ "$done_marks" = "done ImgBoardOffset done ImgPackCurrent done imageCCOffsetDone done imgCalDoneBox " ] ||
  fail "done marks shown: '$done_marks'"
# The last reading: 4000 mV, -2000 mA (the gauge now reads the bench).
last_voltage=$(grep ' ReadSMBusWord_ 0x09 ' "$work/trace.txt" | tail -n1)
last_current=$(grep ' ReadSMBusWord_ 0x0A ' "$work/trace.txt" | tail -n1)
[[ $last_voltage == *"word=0x0FA0" ]] || fail "last voltage reading: $last_voltage"
[[ $last_current == *"word=0xF830" ]] || fail "last current reading: $last_current"

# The log, saved from the File menu: the refusal with the control's words, the calibrations done.
xdotool key alt+f l
wait_for 30 xdotool search --name '^Save the log$' || fail "no dialog to save the log"
wait_for 10 focused '^Save the log$' || fail "the dialog to save the log has no focus"
xdotool key ctrl+a; xdotool type --delay 20 "$work/log.tsv"; xdotool key Return
wait_for 20 test -s "$work/log.tsv" || fail "the log was not saved"
grep -q $'\tboard offset\trefused\tA large amount of current is flowing' "$work/log.tsv" || fail "no refusal in the log: $(cat "$work/log.tsv")"
for operation in 'CC offset' 'board offset' 'pack current' 'voltage/temperature'; do
  grep -q $'\t'"$operation"$'\tdone\t' "$work/log.tsv" || fail "$operation not done in the log: $(cat "$work/log.tsv")"
done

# The next pack: Ctrl+N, the DUT $1 typed as a scanner types it, Enter; start-up runs again.
next_pack() {
  local before
  before=$(transfers)
  xdotool key ctrl+n
  wait_for 30 xdotool search --name '^Next pack$' || fail "no Next pack dialog for $1"
  wait_for 10 focused '^Next pack$' || fail "the Next pack dialog has no focus"
  xdotool type --delay 20 "$1"; xdotool key Return
  dut=$1
  wait_for 20 trace_grew "$before" || fail "Next pack started no start-up for $1"
  wait_idle 60
  relocate
}

# The second pack: the panel shows no done mark of the last pack.
next_pack PK-A2
done_marks=$("$locator" --done)   # start-up shows the first page
click btncalpg1
wait_for 10 second_page || fail "the second page does not show"
done_marks+=$("$locator" --done)
[ -z "$done_marks" ] || fail "the second pack starts with done marks: $done_marks"

# A third pack, scanned the same way, with one calibration: its record is its own.
next_pack PK-A3
xdotool key alt+o
click btncalpg1
operation 30 click btnCalCCCounter

# Closing from the keyboard ends tessaro with status 0.
xdotool key ctrl+q
status=0
wait_for 30 bash -c "! kill -0 $tessaro" || fail "tessaro did not close"
wait "$tessaro" || status=$?
[ "$status" -eq 0 ] || fail "tessaro exited with $status"
# The window answered within 100 ms all along.
[ -s "$work/answers.txt" ] || fail "tessaro wrote no answer times"
echo "event loop: $(head -n1 "$work/answers.txt")"
if grep -q '^at ' "$work/answers.txt"; then fail "the window stopped answering: $(cat "$work/answers.txt")"; fi
# Each pack's record names its own DUT.
# Each pack's record names its own DUT and ends as its pack did: the first calibrated (its
# refusal retried), the second without a calibration, the third with its one offset.
for expected in PK-A1:pass PK-A2:none PK-A3:pass; do
  pack=${expected%%:*} outcome=${expected#*:}
  records=$("$appdir/calrec" list --dut "$pack" | grep -c "dut=\"$pack\"" || true)
  [ "$records" -eq 1 ] || fail "$records records of $pack: $("$appdir/calrec" list)"
  "$appdir/calrec" list --dut "$pack" | grep -q "Z $outcome dut=\"$pack\"" ||
    fail "the record of $pack is not $outcome: $("$appdir/calrec" list --dut "$pack")"
done
echo "PASS: three packs through the window, with a refusal in the log, on a 1366x768 screen, never more than 100 ms without answering"
