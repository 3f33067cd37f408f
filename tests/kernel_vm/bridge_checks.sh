#!/usr/bin/env bash
# In the test VM (vm_run.sh): a USB I2C bridge impersonated on dummy_hcd (kv_usb_bridge), Linux's
# own bridge driver and i2c-dev on the other side, and the project's programs through them:
# `nbcal --check-bus` as on the emulated bus, the whole calibration job (or, where the bridge
# cannot send the identification writes, the note and nothing written), i2c-tools against
# nbcal's trace, a NAK, a gauge busy after its data-flash writes, and the bridge unplugged in the
# middle of a job. One plug per boot: the unplug comes last.
#
# Time: the job runs on a virtual clock on every bridge but i2c-tiny-usb. nbcal's waits (the
# control's delays, about 15 s before each reading) are sleeps, which the preload library
# (KV_PRELOAD with no bus of its own: only KV_I2C_VIRTUAL_TIME) turns into jumps of nbcal's
# clocks, while its transfers still go through the kernel. The gauge on the wire keeps no time
# but its busy time after a row write, and that runs on kv_usb_bridge's real clock: a nbcal
# waiting virtually would meet NAKs no real bench shows. So the virtual jobs run with no busy
# time, and the transfers and the result are those of a real-time job; on i2c-tiny-usb the job
# runs in real time with the gauge busy for 30 ms after each row write (nbcal's waits must
# outlast it, as on a bench); every bridge then has the busy gauge's NAK checked with no clock
# to race (checkBusyAfterRowWrite).
#   bridge_checks.sh tiny-usb | cp2112 | ft260 | mcp2221
# Environment: NBCAL, KV_BRIDGE (kv_usb_bridge), KV_TRANSFER_TABLE (kv_transfer_table),
# KV_PRELOAD (the emulated bus; alone, the virtual clock), KV_TESTS (tests/).
set -euo pipefail
kind=$1
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data
fail() { echo "FAIL ($kind): $*" >&2; exit 1; }
section() { echo "== $kind: $* ($(cut -d' ' -f1 /proc/uptime) s)"; }
# shellcheck source=bridges.sh
source "$(dirname "$0")/bridges.sh"

case $kind in
  tiny-usb)
    # gadgetfs: i2c-tiny-usb's vendor requests carry the I2C address in wIndex, which FunctionFS
    # would not hand over (see usb_bridge.cpp).
    modprobe -a dummy_hcd gadgetfs i2c-dev i2c-tiny-usb || fail "cannot load the modules"
    mkdir -p /dev/gadget
    mount -t gadgetfs gadgetfs /dev/gadget || fail "cannot mount gadgetfs"
    # The job identifies the gauge and writes rows: nbcal's trace has all the peer tools read.
    # The bridge whose job runs in real time: its transfers are the quickest.
    driver=i2c-tiny-usb writes=1 realTime=1
    plug() {  # the bridge plugged in; sets $bridge and $bus
      "$KV_BRIDGE" tiny-usb /dev/gadget/dummy_udc --state "$work/gauge" --bench-file "$work/bench" \
        --busy-file "$work/busy" 2>>"$work/bridge.err" &
      bridge=$!
      bus=$(waitForAdapter "$driver") || fail "the driver did not bind: $(cat "$work/bridge.err")"
    }
    ;;
  cp2112 | ft260 | mcp2221)
    # A configfs gadget of one FunctionFS function: the HID interface the driver binds to.
    # On the MCP2221 the job writes rows; on the others it stops at the identification.
    driver=$kind writes=0 realTime=0
    case $kind in
      cp2112) ids=(0x10c4 0xea90 hid-cp2112) ;;
      ft260) ids=(0x0403 0x6030 hid-ft260) ;;
      # Its SMBus block writes stop at 32 bytes with the count: nbcal sends the row as one I2C message.
      mcp2221) ids=(0x04d8 0x00dd hid-mcp2221) writes=1 rowAsI2c=1 ;;
    esac
    modprobe -a dummy_hcd libcomposite usb_f_fs i2c-dev usbhid "${ids[2]}" || fail "cannot load the modules"
    mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
    gadget=/sys/kernel/config/usb_gadget/$kind
    mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/ffs.$kind"
    echo "${ids[0]}" >"$gadget/idVendor"
    echo "${ids[1]}" >"$gadget/idProduct"
    echo 0x0200 >"$gadget/bcdUSB"
    echo "$kind" >"$gadget/strings/0x409/product"
    ln -s "$gadget/functions/ffs.$kind" "$gadget/configs/c.1/"
    mkdir -p "/dev/ffs-$kind"
    mount -t functionfs "$kind" "/dev/ffs-$kind" || fail "cannot mount FunctionFS"
    plug() {
      "$KV_BRIDGE" "$kind" "/dev/ffs-$kind" --state "$work/gauge" --bench-file "$work/bench" \
        --busy-file "$work/busy" 2>>"$work/bridge.err" &
      bridge=$!
      for _ in $(seq 100); do [[ -e /dev/ffs-$kind/ep2 ]] && break; sleep 0.1; done
      ls /sys/class/udc >"$gadget/UDC" || fail "cannot bind the gadget: $(cat "$work/bridge.err")"
      bus=$(waitForAdapter "$driver") || fail "the driver did not bind: $(cat "$work/bridge.err")"
      [[ $kind != mcp2221 ]] || waitMcp2221Probe
    }
    ;;
  *) fail "no such bridge" ;;
esac

waitMcp2221Probe() {  # hid-mcp2221's probe is over once its gpiochip is registered
  # Linux 6.1's driver adds the adapter, then the gpiochip, whose set-up commands each wait out
  # 4 s because hid-core holds back input reports during probe (about 24 s in all); and its GPIO
  # callbacks write the command buffer before taking the lock, so a transfer sent meanwhile can
  # go out as a GPIO command. The first transfer waits for the gpiochip.
  local start=$SECONDS
  until compgen -G "/sys/bus/hid/devices/0003:04D8:00DD.*/gpiochip*" >/dev/null; do
    ((SECONDS - start < 120)) || fail "hid-mcp2221's probe did not end within 120 s"
    sleep 0.5
  done
  echo "hid-mcp2221's probe ended $((SECONDS - start)) s after its adapter appeared"
}

jobOnBus() {  # jobOnBus real|virtual: the calibration job of tests/i2c_preload on this bus, with its wall time
  local clock=$1 start
  start=$(cut -d' ' -f1 /proc/uptime)
  KV_REAL_BUS=$bus KV_REAL_GAUGE_STATE=$work/gauge KV_REAL_BENCH_FILE=$work/bench \
    KV_REAL_TIME=$([[ $clock == real ]] && echo 1) bash "$KV_TESTS/i2c_preload/calibration_job.sh" "$kind"
  echo "job wall time ($kind, $clock time): $(awk -v a="$start" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.1f s", b - a }')"
}

section "check-bus"
plug
echo "adapter $bus: $(cat "/sys/class/i2c-dev/${bus#/dev/}/name")"
# "bus ok" (0) or "bus limited" (5): the verdict itself is compared with the emulated bus's.
checkStatus=0
compareCheckBus "$kind" "$bus" || checkStatus=$?
((checkStatus == 0 || checkStatus == 5)) || fail "--check-bus exited $checkStatus"

if ((realTime)); then
  section "the calibration job in real time, the gauge busy for 30 ms after each data-flash write"
  echo 30 >"$work/busy"
  jobOnBus real
  echo 0 >"$work/busy"
else
  section "the calibration job on a virtual clock"
  jobOnBus virtual
fi

section "i2c-tools against nbcal's own reading"
if ((writes)); then
  KV_REAL_BUS=$bus bash "$KV_TESTS/i2c_preload/peer_tools.sh" "$kind"
else
  checkPeersAgainstCheckBus "$bus"
fi

section "a NAK"
checkNak "$kind" "$bus"

# After the job: the table writes to the gauge.
section "the transfer table, kernel against emulation"
compareTransferTables "$kind" "$bus"

section "a gauge busy after a data-flash write"
checkBusyAfterRowWrite "$bus" "${rowAsI2c:-0}"

# Last: the bridge stays unplugged.
section "unplugged in the middle of a job"
checkUnplug "$bus"
echo "ok ($kind)"
