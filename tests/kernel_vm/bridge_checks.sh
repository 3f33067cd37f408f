#!/usr/bin/env bash
# In the test VM (vm_run.sh): a USB I2C bridge impersonated on dummy_hcd (kv_usb_bridge), Linux's
# own bridge driver and i2c-dev on the other side, and the project's programs through them:
# `nbcal --check-bus` as on the emulated bus, the whole calibration job (or, where the bridge
# cannot send the identification writes, the note and nothing written), i2c-tools against
# nbcal's trace, a NAK, a gauge busy after its data-flash writes, and the bridge unplugged in the
# middle of a job.
#   bridge_checks.sh tiny-usb | cp2112 | ft260 | mcp2221
# Environment: NBCAL, KV_BRIDGE (kv_usb_bridge), KV_TRANSFER_TABLE (kv_transfer_table),
# KV_PRELOAD (the emulated bus), KV_TESTS (tests/).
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
    # The job identifies the gauge and writes rows: nbcal's trace has all the peer tools read,
    # and a busy gauge after each row write is worth a run.
    driver=i2c-tiny-usb writes=1
    plug() {  # plug [BRIDGE OPTION...]: the bridge plugged in; sets $bridge and $bus
      "$KV_BRIDGE" tiny-usb /dev/gadget/dummy_udc --state "$work/gauge" --bench-file "$work/bench" "$@" \
        2>>"$work/bridge.err" &
      bridge=$!
      bus=$(waitForAdapter "$driver") || fail "the driver did not bind: $(cat "$work/bridge.err")"
    }
    ;;
  cp2112 | ft260 | mcp2221)
    # A configfs gadget of one FunctionFS function: the HID interface the driver binds to.
    # On the MCP2221 the job writes rows; on the others it stops at the identification.
    driver=$kind writes=0
    case $kind in
      cp2112) ids=(0x10c4 0xea90 hid-cp2112) ;;
      ft260) ids=(0x0403 0x6030 hid-ft260) ;;
      mcp2221) ids=(0x04d8 0x00dd hid-mcp2221) writes=1 ;;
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
      "$KV_BRIDGE" "$kind" "/dev/ffs-$kind" --state "$work/gauge" --bench-file "$work/bench" "$@" \
        2>>"$work/bridge.err" &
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

jobOnBus() {  # the calibration job of tests/i2c_preload on this bus, with its wall time
  local start
  start=$(cut -d' ' -f1 /proc/uptime)
  KV_REAL_BUS=$bus KV_REAL_GAUGE_STATE=$work/gauge KV_REAL_BENCH_FILE=$work/bench \
    bash "$KV_TESTS/i2c_preload/calibration_job.sh" "$kind"
  echo "job wall time: $(awk -v a="$start" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.1f s", b - a }')"
}

section "check-bus"
plug
echo "adapter $bus: $(cat "/sys/class/i2c-dev/${bus#/dev/}/name")"
# "bus ok" (0) or "bus limited" (5): the verdict itself is compared with the emulated bus's.
checkStatus=0
compareCheckBus "$kind" "$bus" || checkStatus=$?
((checkStatus == 0 || checkStatus == 5)) || fail "--check-bus exited $checkStatus"

section "the calibration job"
jobOnBus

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

section "unplugged in the middle of a job"
checkUnplug "$bus"

section "a gauge busy after each data-flash write"
rm -f "$work/gauge"
if ((writes)); then
  plug --busy-ms 30
  jobOnBus
else
  # The job writes nothing here: one row written by hand, the gauge busy until told otherwise.
  plug --busy-ms 3600000
  checkBusyAfterRowWrite "$bus"
fi
unplug
echo "ok ($kind)"
