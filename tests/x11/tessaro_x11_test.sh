#!/usr/bin/env bash
# The whole calibration job through tessaro's window on a real X server (Xvfb, openbox) of a
# small laptop's 1366x768, with real input events from xdotool: clicks and typing only, in the
# locale given (C.UTF-8, or a decimal comma's de_DE.UTF-8). The first pack ends with the four done marks
# on the panel and the gauge reading the bench (the trace shows the last reading), after one
# calibration the control refuses, which the saved log names; Use readings fills the actual
# values and the status bar says "Measured: ...". File > Open records... of a line database that
# accepts and never answers says it is connecting, Cancel ends the wait, and "This station"
# brings the station's records back. Next pack (Ctrl+N, the DUT typed as a scanner does) starts
# the second pack with no done mark; the third pack's calibration is undone by the Records
# dock's Restore as-found..., which the Log and the chart show. Closing while the gauge is read
# again says "Finishing the operation...". Each pack's record carries its own DUT and its
# outcome, the restore stays out of the yield, the chart's CSV, the Log and the records hold the
# same numbers in every locale, and tessaro's event loop never went more than 100 ms without
# answering.
#   tessaro_x11_test.sh APPDIR PANEL_LOCATOR [LOCALE]
set -euo pipefail
appdir=$1
locator=$2
language=${3:-C.UTF-8}
for tool in Xvfb openbox xdotool perl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps)"; exit 0; }
done
grep -qix "$(sed 's/UTF-8/utf-*8/I' <<<"$language")" <<<"$(locale -a)" ||
  { echo "SKIP: the locale $language is not generated (scripts/deps)"; exit 0; }
# The tools read and type the window's UTF-8 titles; tessaro and calrec run in the locale given.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
in_locale=(env LC_ALL="$language" LANG="$language")

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # KV_X11_KEEP=DIR keeps the run's files (trace, log, chart, answer times) there.
  if [ -n "${KV_X11_KEEP:-}" ]; then rm -rf "$KV_X11_KEEP"; cp -r "$work" "$KV_X11_KEEP"; fi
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
"${in_locale[@]}" "$appdir/tessaro" --trace "$work/trace.txt" --dut PK-A1 >"$work/tessaro.log" 2>&1 &
tessaro=$!
pids+=("$tessaro")

# The title: "Tessaro — STATE — DUT".
title_is() { xdotool search --name "^Tessaro — $1 — ${dut}\$"; }
dut=PK-A1
state() { xdotool search --name '^Tessaro — ' getwindowname 2>/dev/null | head -n1; }
transfers() { wc -l <"$work/trace.txt"; }
# Idle and staying so: the title says Idle and the trace stands still for 0.6 s (the reading
# that follows a calibration starts a moment after the calibration's end, which reads Idle).
settled() {
  local before
  title_is Idle && before=$(transfers) && sleep 0.6 && (($(transfers) == before)) && title_is Idle
}
# Waits for the control to be idle again after an operation of up to $1 seconds.
wait_idle() { wait_for "$1" settled || fail "not idle after ${1}s: $(state)"; }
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
# The pointer to X Y. xdotool's --sync waits for the pointer to move, which it never does when
# it is there already.
point_at() {
  local here
  here=$(xdotool getmouselocation | sed -n 's/^x:\([0-9]*\) y:\([0-9]*\) .*/\1 \2/p')
  [ "$here" = "$1 $2" ] || xdotool mousemove --sync "$1" "$2"
}
# tessaro takes X input in the order it was sent: a click or a key after these is handled after
# them. Only what reads the screen waits for the window to show their effect.
click() { point_at ${at[$1]}; xdotool click 1; }
type_into() { click "$1"; xdotool key ctrl+a; xdotool type --delay 50 "$2"; }
# Where the text $1 shows in the window's font: "X Y" of its centre, a line each, from the top.
text_at() { "$locator" --text "$1"; }
text_gone() { ! text_at "$1" >/dev/null; }
# Clicks the first place the text $1 shows (a button's caption), waiting up to 10 s for it.
click_text() {
  wait_for 10 text_at "$1" || fail "no \"$1\" on the screen"
  point_at $(text_at "$1" | head -n1)
  xdotool click 1
}
# The status bar's line, where the window's notes show: the row of its records item.
wait_for 10 text_at "Records: on" || fail "no \"Records: on\" in the status bar"
status_row=$(text_at "Records: on" | tail -n1 | cut -d' ' -f2)
# The note $1 shows in the status bar.
note_shows() { text_at "$1" | awk -v row="$status_row" '$2 >= row - 4 && $2 <= row + 4 { found = 1 } END { exit !found }'; }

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
# Voltage and both temperatures on the first page: the actual values from the Instruments
# dock's Use readings, which the status bar notes; the second sensor's typed over in the C
# form, which every locale takes.
click btncalpage2
relocate
click chkVoltageCal
click 'chkTemp(0)'
click 'chkTemp(1)'
xdotool key alt+w i
click_text "Use readings"
wait_for 8 note_shows "Measured: voltage 4000 mV" || fail "no \"Measured: ...\" note in the status bar"
xdotool key alt+w i
relocate
type_into 'txtActualTemp(1)' 25.0
# The calibration reads the gauge again at its end: the panel shows the calibrated readings.
operation 45 click btnCalibrate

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

# The log, saved from the File menu to $1.
save_log() {
  xdotool key alt+f l
  wait_for 30 xdotool search --name '^Save the log$' || fail "no dialog to save the log"
  wait_for 10 focused '^Save the log$' || fail "the dialog to save the log has no focus"
  xdotool key ctrl+a; xdotool type --delay 20 "$1"; xdotool key Return
  wait_for 20 test -s "$1" || fail "the log was not saved to $1"
}
# The refusal with the control's words, the calibrations done.
save_log "$work/log.tsv"
grep -q $'\tboard offset\trefused\tA large amount of current is flowing' "$work/log.tsv" || fail "no refusal in the log: $(cat "$work/log.tsv")"
for operation in 'CC offset' 'board offset' 'pack current' 'voltage/temperature'; do
  grep -q $'\t'"$operation"$'\tdone\t' "$work/log.tsv" || fail "$operation not done in the log: $(cat "$work/log.tsv")"
done

# The line's database that accepts a connection and never answers: the Records dock says it is
# connecting, its Cancel ends the wait, and Open records... goes back to this station's file.
# The window keeps answering all the while (the answer watch).
open_records() {
  xdotool key alt+f r
  wait_for 30 xdotool search --name '^Open records$' || fail "no Open records dialog"
  wait_for 10 focused '^Open records$' || fail "the Open records dialog has no focus"
}
silent_line_database() {
  local silent
  perl -MIO::Socket::INET -e '
    my $server = IO::Socket::INET->new(Listen => 5, LocalAddr => "127.0.0.1:0", ReuseAddr => 1) or die "listen: $!";
    open(my $port, ">", $ARGV[0]) or die; print $port $server->sockport, "\n"; close $port;
    my @held; while (my $peer = $server->accept) { push @held, $peer }' "$work/silent.port" &
  silent=$!
  pids+=("$silent")
  wait_for 10 test -s "$work/silent.port" || fail "no silent listener"
  xdotool key alt+w r
  open_records
  xdotool key ctrl+a; xdotool type --delay 20 "postgresql://127.0.0.1:$(cat "$work/silent.port")/line"; xdotool key Return
  wait_for 20 text_at "Connecting to" || fail "the Records dock does not say it is connecting"
  click_text Cancel
  wait_for 10 text_at "Not read: cancelled while connecting" || fail "Cancel did not end the wait"
  kill "$silent"
  open_records
  click_text "This station"
  click_text OK
  wait_for 20 text_at "of station" || fail "This station's records do not show again"
  xdotool key alt+w r
}

# The next pack: Ctrl+N, the DUT $1 typed as a scanner types it, Enter; start-up runs again,
# and the command that follows (if any) with it.
next_pack() {
  local before
  before=$(transfers)
  xdotool key ctrl+n
  wait_for 30 xdotool search --name '^Next pack$' || fail "no Next pack dialog for $1"
  wait_for 10 focused '^Next pack$' || fail "the Next pack dialog has no focus"
  xdotool type --delay 20 "$1"; xdotool key Return
  dut=$1
  wait_for 20 trace_grew "$before" || fail "Next pack started no start-up for $1"
  shift
  "$@"
  wait_idle 60
  relocate
}

# The second pack, the line's silent database tried while it starts up: the panel shows no
# done mark of the last pack.
next_pack PK-A2 silent_line_database
done_marks=$("$locator" --done)   # start-up shows the first page
click btncalpg1
wait_for 10 second_page || fail "the second page does not show"
done_marks+=$("$locator" --done)
[ -z "$done_marks" ] || fail "the second pack starts with done marks: $done_marks"

# A third pack, scanned the same way, with one calibration (the bench still at -2000 mA)...
next_pack PK-A3
click btncalpg1
operation 30 click btnPackCurrent
# ... which Restore as-found... of its record undoes: its row in the Records dock, chosen by
# a click on its DUT (the first PK-A3 from the top, above the status bar's), shows the calibration.
xdotool key alt+w r
click_text PK-A3
wait_for 10 text_at "1 pack-current (done)" || fail "the pack's record is not selected"
click_text "Restore as-found"
wait_for 30 text_at "Write the as-found row of record" || fail "no question before the restore"
wait_for 10 focused '^Restore as-found$' || fail "the question before the restore has no focus"
xdotool key alt+y
wait_for 30 text_gone "Write the as-found row" || fail "the question before the restore stays"
wait_for 30 focused '^Restore as-found$' || fail "no result of the restore"
xdotool key Return
xdotool key alt+w r
# Start-up reads the gauge again after the restore; meanwhile the Log and the chart show the restore.
wait_for 20 xdotool search --name '^Tessaro — Starting up' || fail "no start-up after the restore: $(state)"
save_log "$work/log-restored.tsv"
grep -q $'\trestore as-found\tdone\trecord ' "$work/log-restored.tsv" || fail "no restore in the log: $(cat "$work/log-restored.tsv")"
xdotool key alt+w h
click_text "Export CSV"
wait_for 30 xdotool search --name '^Export chart as CSV$' || fail "no dialog to export the chart"
wait_for 10 focused '^Export chart as CSV$' || fail "the dialog to export the chart has no focus"
xdotool key ctrl+a; xdotool type --delay 20 "$work/chart.csv"; xdotool key Return
wait_for 20 test -s "$work/chart.csv" || fail "the chart was not exported"
grep -q '^[0-9.]*,,,,,Restore as-found,' "$work/chart.csv" || fail "no restore mark in the chart: $(cat "$work/chart.csv")"

# Closing from the keyboard while the gauge is busy (the start-up, if it has 4 s to go, else a
# reading with F5): the status bar says the window waits for the operation, and tessaro ends
# with status 0 once it has finished.
# Whether the operation under way has $1 seconds to go, by the title's "T s of E s" (its
# numbers in the window's locale: "1,2 s of 15,4 s" under a decimal comma).
time_left() {
  state | awk -v need="$1" '
    match($0, /, [0-9.,]+ s of [0-9.,]+ s/) {
      times = substr($0, RSTART + 2, RLENGTH - 2); gsub(/,/, ".", times); split(times, f, " "); ok = f[4] - f[1] >= need
    }
    END { exit !ok }'
}
if ! time_left 4; then
  wait_idle 60
  before=$(transfers)
  xdotool key F5
  wait_for 20 trace_grew "$before" || fail "F5 read nothing"
fi
xdotool key ctrl+q
wait_for 10 note_shows "Finishing the operation" || fail "no \"Finishing the operation...\" note while closing"
status=0
wait_for 30 bash -c "! kill -0 $tessaro" || fail "tessaro did not close"
wait "$tessaro" || status=$?
[ "$status" -eq 0 ] || fail "tessaro exited with $status"
# The window answered within 100 ms all along.
[ -s "$work/answers.txt" ] || fail "tessaro wrote no answer times"
echo "event loop: $(head -n1 "$work/answers.txt")"
if grep -q '^at ' "$work/answers.txt"; then fail "the window stopped answering: $(cat "$work/answers.txt")"; fi

calrec() { "${in_locale[@]}" "$appdir/calrec" "$@"; }
# Each pack's records name their own DUT and end as the pack did: the first calibrated (its
# refusal retried), the second without a calibration; the third's calibration closed as undone
# by the restore (outcome none, its restore entry), the restore's own record, and the record
# its start-up after the restore began.
for expected in PK-A1:pass PK-A2:none PK-A3:none,pass,none; do
  pack=${expected%%:*} outcomes=${expected#*:}
  listed=$(calrec list --dut "$pack")
  shown=$(grep "dut=\"$pack\"" <<<"$listed" | tac | sed 's/^[^ ]* [^ ]* \([a-z ]*\) dut=.*/\1/' | paste -sd,)
  [ "$shown" = "$outcomes" ] || fail "the records of $pack end $shown, not $outcomes: $(calrec list)"
done
undone=$(calrec list --dut PK-A3 | tail -n1 | cut -d' ' -f1)
calrec show "$undone" | grep -q 'restore done' || fail "the undone record has no restore entry: $(calrec show "$undone")"
# The restores stay out of the yield: one record judged, passed.
report=$(calrec report)
grep -qP '^all\tyield\trecords\t1\t1\t.*\t1$' <<<"$report" || fail "the yield counts more than the first pack: $report"
grep -qP '^all\tyield\trestores\t2\t' <<<"$report" || fail "not two restores beside the yield: $report"

# The same numbers in every locale, in the C form: the first pack's record...
first=$(calrec list --dut PK-A1 | cut -d' ' -f1)
record=$(calrec show "$first" | tr -s ' ')
while read -r line; do
  grep -qxF " $line" <<<"$record" || fail "the record of PK-A1 lacks '$line': $record"
done <<'NUMBERS'
input txtActualCurrent "-2000"
measured txtMeasuredCurrent "-1953"
input txtVoltage(0) "4000"
input txtActualTemp(0) "25.0"
input txtActualTemp(1) "25.0"
measured txtCalMeasVoltage(0) "3990"
measured txtMeasTemp(0) "24.00"
measured txtMeasTemp(1) "26.50"
CC Sense Resistor Gain 0.4768 0.4883 changed
Capacity Gain 5677445.5 582534.125 changed
Internal Temperature Offset 0 10 changed
External Temperature Offset 0 -15 changed
Pack Voltage Offset 0 10 changed
NUMBERS
# ... the Log's actual values (the third pack's current is the panel's default, typed: no
# reading of the first pack's) and the restore's constants...
[ "$(grep -c $'\tpack current\tdone\t\t[^\t]*\tcurrent -2000 mA typed$' "$work/log-restored.tsv")" -eq 2 ] ||
  fail "the packs' currents are not both typed: $(cat "$work/log-restored.tsv")"
for text in $'\tvoltage/temperature\tdone\t\t[^\t]*\tvoltage 4000 mV measured .*; temperature 0 25.0 C measured .*; temperature 1 25.0 C ' \
            'constant CC Sense Resistor Gain: 0.4883 / constant Capacity Gain: 582564.5625 -> 582534.125 /'; do
  grep -q -- "$text" "$work/log-restored.tsv" || fail "the Log lacks '$text': $(cat "$work/log-restored.tsv")"
done
# ... and the chart's readings before and after the calibrations, every row of eight fields.
for row in ',3990.00,24.00,26.50,-1953.00,,' ',4000.00,25.00,25.00,-2000.00,,'; do
  grep -qF -- "$row" "$work/chart.csv" || fail "the chart lacks the readings '$row': $(cat "$work/chart.csv")"
done
awk -F, 'NF != 8 { exit 1 }' "$work/chart.csv" || fail "the chart's CSV has rows of other than 8 fields: $(cat "$work/chart.csv")"
echo "PASS ($language): three packs, a refusal, a restore and a silent line database through the window on a 1366x768 screen, the notes shown, the C form's numbers, never more than 100 ms without answering"
