#!/usr/bin/env bash
# What a headless start costs: nbcal's start-up of the control (peak memory, shared objects) and
# calrec --version (start time, libraries), side by side with the same start that also loads
# what the programs no longer load (the control's Qt view, libpq), in one run.
# Usage: bench/startup_bench.sh APPDIR [--virtual]   (--virtual: nothing, these are real time)
set -euo pipefail
app=$1
[[ ${2:-} == --virtual ]] && exit 0
runs=51
view=$app/plugins/libkv61730cal_view.so
libpq=$(ldconfig -p | awk '$1 == "libpq.so.5" { print $NF; exit }')

# Each measure runs the command with $preload (a library loaded before it, or none).
preload=
# Shared objects the dynamic loader maps for one run of the command, the program itself excluded.
objects() {
  LD_PRELOAD=$preload LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -oE 'file=[^ ]+ \[0\]; +(needed|dynamically loaded) by' |
    awk '{ print $1 }' | sort -u | wc -l
}
# Peak resident memory of one run, in MiB.
peak_mib() {
  local out
  out=$(mktemp)
  LD_PRELOAD=$preload /usr/bin/time -f %M -o "$out" "$@" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$out"
  rm -f "$out"
}
# Median wall time of $runs runs, in ms.
median_ms() {
  local i start end
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    LD_PRELOAD=$preload "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    echo "$start $end"
  done | awk '{ print ($2 - $1) * 1000 }' | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] }'
}

nbcal=("$app/nbcal" --no-records --panel)
calrec=("$app/calrec" --version)
# The figure as shipped, then with `library` loaded too ("-" when it is not there).
both() {
  local measure=$1 library=$2 shipped
  shift 2
  preload= shipped=$($measure "$@")
  if [ -n "$library" ] && [ -e "$library" ]; then
    echo "$shipped / $(preload=$library $measure "$@")"
  else
    echo "$shipped / -"
  fi
}
echo "start-up, nbcal --no-records --panel: peak memory (MiB), as shipped / with the Qt view loaded too:" \
  "$(both peak_mib "$view" "${nbcal[@]}")"
echo "start-up, nbcal --no-records --panel: shared objects, as shipped / with the Qt view loaded too:" \
  "$(both objects "$view" "${nbcal[@]}")"
echo "start-up, calrec --version: median ms of $runs, as shipped / with libpq loaded too:" \
  "$(both median_ms "$libpq" "${calrec[@]}") (/bin/true: $(median_ms /bin/true))"
echo "start-up, calrec --version: shared objects, as shipped / with libpq loaded too:" \
  "$(both objects "$libpq" "${calrec[@]}")"
