// A USB I2C bridge impersonated from user space inside the test VM: Linux's own bridge driver binds
// to it through dummy_hcd, and every I2C transfer the driver sends goes to the simulated gauge on
// the wire (the same WireGauge the emulated bus uses), so one gauge model serves both.
//
//   kv_usb_bridge tiny-usb EP0 --state FILE [--bench-file FILE] [--busy-ms N] [--busy-file FILE] [--mux-channels M]
//   kv_usb_bridge cp2112|ft260|mcp2221 FFS --state FILE [--bench-file FILE] [--busy-ms N] [--busy-file FILE]
//     EP0          gadgetfs's control endpoint of the UDC, e.g. /dev/gadget/dummy_udc
//     FFS          the mounted FunctionFS instance of a configfs gadget (its ep0, then ep1 IN, ep2 OUT)
//     --state      the gauge's state file (rows and modes), read at start, rewritten after writes
//     --bench-file "key=value ..." bench values, read again whenever the file changes: the load
//                  switched while the gauge stays on the bus
//     --busy-ms    after a data-flash row write the gauge acknowledges nothing for this long
//     --busy-file  the busy time in ms, read again whenever the file changes; a change also ends
//                  a busy time under way. Applied before the next transfer, so a test that
//                  rewrites it between two commands need not race a clock or a signal
//     --mux-channels  a PCA9548 at 0x70 on the bridge (pca9548.h) with a gauge on each of its
//                  first M channels: channel C's gauge keeps its state in FILE.C, reads its bench
//                  and busy time from the bench and busy files' paths .C and writes every transfer it sees to FILE.C.trace
//
// Ending the program (a signal) closes EP0: gadgetfs and FunctionFS disconnect the device, as a
// cable pulled.
//
// i2c-tiny-usb goes over gadgetfs, not FunctionFS: the driver sends each I2C message as a vendor
// request to the interface with the I2C address in wIndex (usb_read()/usb_write() in
// drivers/i2c/busses/i2c-tiny-usb.c), and FunctionFS stalls interface requests whose wIndex is not
// one of its interface numbers (ffs_func_setup()); gadgetfs hands every non-standard request over.
#include <endian.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "i2c_preload/wire_gauge.h"
#include "kernel_vm/pca9548.h"

extern "C" {
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <linux/usb/gadgetfs.h>
}

namespace {

using kv::test::WireDevice;
using kv::test::WireGauge;
using kv::test::WireMessage;

// The firmware's commands (i2c-tiny-usb.c): bRequest of the vendor requests.
constexpr std::uint8_t kCmdGetFunc = 1;    // usb_func(): 4 bytes, the adapter's functions
constexpr std::uint8_t kCmdSetDelay = 2;   // i2c_tiny_usb_probe(): the bit delay in wValue
constexpr std::uint8_t kCmdGetStatus = 3;  // usb_xfer(): 1 byte after every message
constexpr std::uint8_t kCmdI2cIo = 4;      // usb_xfer(): one message, flags in wValue, address in wIndex
constexpr std::uint8_t kI2cIoBegin = 1;    // ... the first message of a transfer (START)
constexpr std::uint8_t kI2cIoEnd = 2;      // ... the last one (STOP after it)
constexpr std::uint16_t kI2cMessageRead = 0x0001;  // I2C_M_RD in wValue
// usb_xfer() takes STATUS_ADDRESS_NAK as -ENXIO and every other status as success: a NAKed data
// byte cannot be told (the firmware only reports the address).
constexpr std::uint8_t kStatusAddressAck = 1;
constexpr std::uint8_t kStatusAddressNak = 2;
// What the firmware reports to usb_func(): plain I2C and the core's SMBus emulation (quick, byte,
// byte data, word, process call, block write, I2C block), without PEC.
constexpr std::uint32_t kFunctions = 0x0EFF0001;

// A file the test rewrites while the bridge runs: its text once each time it changed.
class WatchedFile {
 public:
  explicit WatchedFile(std::string path) : path_(std::move(path)) {}

  std::optional<std::string> ReadIfChanged() {
    struct stat st {};
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec == seen_.tv_sec && st.st_mtim.tv_nsec == seen_.tv_nsec) return std::nullopt;
    seen_ = st.st_mtim;
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  timespec seen_{};
};

// What the test changes on the gauge between commands, applied before the next transfer: the
// bench values ("key=value ...": the load switched while the gauge stays on the bus) and the
// busy time after a data-flash row write (ms; a new one also ends a busy time under way).
class GaugeControls {
 public:
  GaugeControls(std::string benchFile, std::string busyFile) : bench_(std::move(benchFile)), busy_(std::move(busyFile)) {}

  void ApplyIfChanged(WireGauge& gauge) {
    if (const std::optional<std::string> text = bench_.ReadIfChanged()) {
      std::istringstream in(*text);
      for (std::string assignment; in >> assignment;) {
        const auto equals = assignment.find('=');
        std::string error = "expected key=value";
        if (equals == std::string::npos ||
            !gauge.gauge().SetBench(assignment.substr(0, equals), assignment.substr(equals + 1), &error)) {
          std::fprintf(stderr, "kv_usb_bridge: %s: %s: %s\n", bench_.path().c_str(), assignment.c_str(), error.c_str());
        }
      }
    }
    if (const std::optional<std::string> text = busy_.ReadIfChanged()) {
      gauge.SetBusyAfterWrite(std::chrono::milliseconds(std::atoi(text->c_str())));
    }
  }

 private:
  WatchedFile bench_;
  WatchedFile busy_;
};

// A gauge on the wire that follows the test's controls.
class ControlledGauge : public WireDevice {
 public:
  ControlledGauge(std::unique_ptr<WireGauge> gauge, GaugeControls controls)
      : gauge_(std::move(gauge)), controls_(std::move(controls)) {}

  bool Transfer(std::span<const WireMessage> messages) override {
    controls_.ApplyIfChanged(*gauge_);
    return gauge_->Transfer(messages);
  }

 private:
  std::unique_ptr<WireGauge> gauge_;
  GaugeControls controls_;
};

// The messages of one transfer as the driver hands them over one request at a time. The gauge
// takes a transfer whole (a write sets the command a following read answers), so writes wait for
// the transfer's last message or for a read; the read's reply needs the wire at once. Assumed:
// a transfer has no write after a read, which holds for every SMBus shape and for the gauge's use.
class PendingTransfer {
 public:
  void Begin() { messages_.clear(); }
  void AddWrite(std::uint16_t address, const std::uint8_t* bytes, std::size_t length) {
    messages_.push_back({address, false, std::vector<std::uint8_t>(bytes, bytes + length)});
  }
  // Runs the writes so far as a transfer. True when the gauge acknowledged.
  bool RunWrites(WireDevice& gauge) { return messages_.empty() || Run(gauge); }
  // Runs the writes so far and a read of `length` bytes from `address`: its bytes into *reply.
  bool RunWithRead(WireDevice& gauge, std::uint16_t address, std::size_t length, std::vector<std::uint8_t>* reply) {
    messages_.push_back({address, true, std::vector<std::uint8_t>(length, 0xFF)});
    return Run(gauge, reply);
  }

 private:
  struct Message {
    std::uint16_t address;
    bool read;
    std::vector<std::uint8_t> bytes;
  };

  // The transfer on the wire; the last message's bytes go to *lastRead when given.
  bool Run(WireDevice& gauge, std::vector<std::uint8_t>* lastRead = nullptr) {
    std::vector<WireMessage> wire;
    for (Message& m : messages_) wire.push_back({m.address, m.read, m.bytes.data(), m.bytes.size()});
    const bool acknowledged = gauge.Transfer(wire);
    if (lastRead != nullptr) *lastRead = messages_.back().bytes;
    messages_.clear();
    return acknowledged;
  }

  std::vector<Message> messages_;
};

// Reads the events of a gadget's control endpoint (gadgetfs's or FunctionFS's, which share the
// layout: the request in u.setup, the kind in type) and hands each SETUP to `onSetup`. Returns
// 1 when the endpoint fails.
template <typename Event, typename OnSetup>
int ServeControl(int ep0, unsigned setupType, OnSetup onSetup) {
  for (;;) {
    Event events[4];
    const ssize_t n = ::read(ep0, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR || errno == EIDRM) continue;
      std::perror("kv_usb_bridge: control endpoint");
      return 1;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
      if (static_cast<unsigned>(events[i].type) == setupType) onSetup(events[i].u.setup);
    }
  }
}

class TinyUsbBridge {
 public:
  // `wire`: what the bridge's I2C side reaches (a gauge, or a mux with gauges behind it).
  TinyUsbBridge(int ep0, std::unique_ptr<WireDevice> wire) : ep0_(ep0), wire_(std::move(wire)) {}

  bool WriteDescriptors();
  int Serve();

 private:
  void Setup(const usb_ctrlrequest& setup);
  void I2cIo(const usb_ctrlrequest& setup);
  void SendIn(const void* data, std::size_t length) {
    if (::write(ep0_, data, length) != static_cast<ssize_t>(length)) std::perror("kv_usb_bridge: IN data");
  }
  void AcknowledgeOut() {
    if (::read(ep0_, &status_, 0) < 0) std::perror("kv_usb_bridge: status stage");
  }
  void Stall(const usb_ctrlrequest& setup) {
    // gadgetfs stalls ep0 on a zero-length transfer against the request's direction.
    std::uint8_t none = 0;
    if ((setup.bRequestType & USB_DIR_IN) != 0) {
      if (::read(ep0_, &none, 0) < 0 && errno != EL2HLT) std::perror("kv_usb_bridge: stall");
    } else if (::write(ep0_, &none, 0) < 0 && errno != EL2HLT) {
      std::perror("kv_usb_bridge: stall");
    }
  }

  int ep0_;
  std::unique_ptr<WireDevice> wire_;
  PendingTransfer pending_;
  std::uint8_t status_ = 0;
};

bool TinyUsbBridge::WriteDescriptors() {
  // One vendor-class interface without endpoints: the driver uses ep0 only.
  struct __attribute__((packed)) Config {
    usb_config_descriptor config;
    usb_interface_descriptor interface;
  } config{};
  config.config = {USB_DT_CONFIG_SIZE, USB_DT_CONFIG, sizeof(Config), 1, 1, 0, 0x80, 50};
  config.interface = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 0, USB_CLASS_VENDOR_SPEC, 0, 0, 0};
  // i2c_tiny_usb_table: 0403:c631; i2c_tiny_usb_probe() prints bcdDevice as the firmware version.
  usb_device_descriptor device{};
  device.bLength = USB_DT_DEVICE_SIZE;
  device.bDescriptorType = USB_DT_DEVICE;
  device.bcdUSB = 0x0200;
  device.bDeviceClass = USB_CLASS_VENDOR_SPEC;
  device.bMaxPacketSize0 = 64;
  device.idVendor = 0x0403;
  device.idProduct = 0xC631;
  device.bcdDevice = 0x0104;
  device.bNumConfigurations = 1;
  // gadgetfs's ep0 takes a tag, the full-speed and high-speed configurations, then the device.
  std::vector<std::uint8_t> blob(4, 0);
  const auto append = [&blob](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    blob.insert(blob.end(), bytes, bytes + size);
  };
  append(&config, sizeof config);
  append(&config, sizeof config);
  append(&device, sizeof device);
  return ::write(ep0_, blob.data(), blob.size()) == static_cast<ssize_t>(blob.size());
}

int TinyUsbBridge::Serve() {
  return ServeControl<usb_gadgetfs_event>(ep0_, GADGETFS_SETUP, [this](const usb_ctrlrequest& s) { Setup(s); });
}

void TinyUsbBridge::Setup(const usb_ctrlrequest& setup) {
  const unsigned type = setup.bRequestType & USB_TYPE_MASK;
  if (type == USB_TYPE_STANDARD) {
    // gadgetfs answers the descriptors itself and hands over the configuration choice.
    if (setup.bRequest == USB_REQ_SET_CONFIGURATION || setup.bRequest == USB_REQ_SET_INTERFACE) {
      AcknowledgeOut();
    } else {
      Stall(setup);
    }
    return;
  }
  if (type != USB_TYPE_VENDOR) return Stall(setup);
  if ((setup.bRequest & ~(kI2cIoBegin | kI2cIoEnd)) == kCmdI2cIo) return I2cIo(setup);
  if (setup.bRequest == kCmdGetFunc) {
    const std::uint32_t functions = kFunctions;  // little endian, as usb_func() reads it (le32_to_cpup)
    SendIn(&functions, sizeof functions);
  } else if (setup.bRequest == kCmdSetDelay) {
    AcknowledgeOut();
  } else if (setup.bRequest == kCmdGetStatus) {
    SendIn(&status_, 1);
  } else {
    Stall(setup);
  }
}

void TinyUsbBridge::I2cIo(const usb_ctrlrequest& setup) {
  const std::uint16_t address = setup.wIndex & 0x7F;
  const std::size_t length = setup.wLength;
  if ((setup.bRequest & kI2cIoBegin) != 0) pending_.Begin();
  if ((setup.wValue & kI2cMessageRead) != 0) {
    // usb_read() wants exactly the message's length back ("failure reading data" otherwise).
    std::vector<std::uint8_t> reply;
    const bool acknowledged = pending_.RunWithRead(*wire_, address, length, &reply);
    status_ = acknowledged ? kStatusAddressAck : kStatusAddressNak;
    SendIn(reply.data(), reply.size());
    return;
  }
  // The OUT data must be read before the driver's next request (GET_STATUS) reaches gadgetfs,
  // or gadgetfs drops it: this program runs SCHED_FIFO on the VM's one CPU (see main).
  std::vector<std::uint8_t> bytes(length);
  if (length > 0) {
    if (::read(ep0_, bytes.data(), length) != static_cast<ssize_t>(length)) {
      std::perror("kv_usb_bridge: OUT data");
      status_ = kStatusAddressNak;
      return;
    }
  } else {
    AcknowledgeOut();
  }
  pending_.AddWrite(address, bytes.data(), bytes.size());
  status_ = kStatusAddressAck;
  if ((setup.bRequest & kI2cIoEnd) != 0) {
    status_ = pending_.RunWrites(*wire_) ? kStatusAddressAck : kStatusAddressNak;
  }
}

// ---- HID bridges over FunctionFS: one HID interface, interrupt IN and OUT ----

// What a HID bridge chip answers: its report descriptor, feature reports on ep0 (GET_REPORT /
// SET_REPORT) and output reports on the interrupt OUT endpoint, each answered by input reports.
class HidChip {
 public:
  virtual ~HidChip() = default;
  virtual std::vector<std::uint8_t> ReportDescriptor() const = 0;
  virtual std::vector<std::uint8_t> Feature(std::uint8_t id) = 0;
  virtual void SetFeature(const std::uint8_t* report, std::size_t length) = 0;
  virtual std::vector<std::vector<std::uint8_t>> Output(const std::uint8_t* report, std::size_t length,
                                                        WireGauge& gauge) = 0;
};

// A vendor page with 63-byte reports after their IDs: feature, output, input, and IDs that are both
// output and input.
std::vector<std::uint8_t> VendorReportDescriptor(std::initializer_list<std::uint8_t> features,
                                                 std::initializer_list<std::uint8_t> outputs,
                                                 std::initializer_list<std::uint8_t> inputs) {
  std::vector<std::uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  const auto reports = [&d](std::initializer_list<std::uint8_t> ids, std::uint8_t mainItem) {
    for (const std::uint8_t id : ids) d.insert(d.end(), {0x85, id, 0x95, 63, 0x09, 0x01, mainItem, 0x02});
  };
  reports(features, 0xB1);
  reports(outputs, 0x91);
  reports(inputs, 0x81);
  d.push_back(0xC0);
  return d;
}

// The USB side: FunctionFS descriptors, ep0's HID requests, the report endpoints.
class HidGadget {
 public:
  HidGadget(std::string folder, std::unique_ptr<HidChip> chip, std::unique_ptr<WireGauge> gauge, GaugeControls controls)
      : folder_(std::move(folder)), chip_(std::move(chip)), gauge_(std::move(gauge)), controls_(std::move(controls)),
        reportDescriptor_(chip_->ReportDescriptor()) {}

  bool Start();
  int Serve() {
    return ServeControl<usb_functionfs_event>(ep0_, FUNCTIONFS_SETUP, [this](const usb_ctrlrequest& s) { Setup(s); });
  }

 private:
  bool WriteDescriptors();
  void Setup(const usb_ctrlrequest& setup);
  void Reports();
  static void* ReportThread(void* self) {
    static_cast<HidGadget*>(self)->Reports();
    return nullptr;
  }

  std::string folder_;
  std::unique_ptr<HidChip> chip_;
  std::unique_ptr<WireGauge> gauge_;
  GaugeControls controls_;
  std::vector<std::uint8_t> reportDescriptor_;
  int ep0_ = -1, in_ = -1, out_ = -1;
  std::mutex chipMutex_;  // ep0's thread and the reports' thread both talk to the chip
};

bool HidGadget::WriteDescriptors() {
  struct __attribute__((packed)) HidDescriptor {
    std::uint8_t bLength, bDescriptorType;
    std::uint16_t bcdHID;
    std::uint8_t bCountryCode, bNumDescriptors, bClassDescriptorType;
    std::uint16_t wDescriptorLength;
  };
  struct __attribute__((packed)) Interface {
    usb_interface_descriptor interface;
    HidDescriptor hid;
    usb_endpoint_descriptor_no_audio in, out;
  };
  struct __attribute__((packed)) {
    usb_functionfs_descs_head_v2 head;
    std::uint32_t fullSpeedCount, highSpeedCount;
    Interface fullSpeed, highSpeed;
  } d{};
  d.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  d.head.length = htole32(sizeof d);
  d.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  d.fullSpeedCount = d.highSpeedCount = htole32(4);
  Interface i{};
  i.interface = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_HID, 0, 0, 0};  // no strings
  i.hid = {9, 0x21, htole16(0x0111), 0, 1, 0x22, htole16(static_cast<std::uint16_t>(reportDescriptor_.size()))};
  i.in = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, htole16(64), 1};
  i.out = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_INT, htole16(64), 1};
  d.fullSpeed = i;
  i.in.bInterval = i.out.bInterval = 4;  // high speed: 2^(4-1) microframes, 1 ms as at full speed
  d.highSpeed = i;
  usb_functionfs_strings_head strings{htole32(FUNCTIONFS_STRINGS_MAGIC), htole32(sizeof strings), 0, 0};
  return ::write(ep0_, &d, sizeof d) == static_cast<ssize_t>(sizeof d) &&
         ::write(ep0_, &strings, sizeof strings) == static_cast<ssize_t>(sizeof strings);
}

bool HidGadget::Start() {
  ep0_ = ::open((folder_ + "/ep0").c_str(), O_RDWR);
  if (ep0_ < 0 || !WriteDescriptors()) return false;
  in_ = ::open((folder_ + "/ep1").c_str(), O_RDWR);
  out_ = ::open((folder_ + "/ep2").c_str(), O_RDWR);
  pthread_t thread;
  return in_ >= 0 && out_ >= 0 && pthread_create(&thread, nullptr, ReportThread, this) == 0;
}

void HidGadget::Setup(const usb_ctrlrequest& setup) {
  const std::uint16_t value = le16toh(setup.wValue);
  const std::size_t length = le16toh(setup.wLength);
  std::uint8_t none = 0;
  const auto sendIn = [this, length](const std::vector<std::uint8_t>& data) {
    const std::size_t size = std::min(length, data.size());
    if (::write(ep0_, data.data(), size) != static_cast<ssize_t>(size)) std::perror("kv_usb_bridge: ep0 IN");
  };
  if (setup.bRequestType == (USB_DIR_IN | USB_RECIP_INTERFACE) && setup.bRequest == USB_REQ_GET_DESCRIPTOR &&
      (value >> 8) == 0x22) {
    sendIn(reportDescriptor_);  // usbhid_parse()
  } else if (setup.bRequestType == (USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && setup.bRequest == 0x01) {
    std::vector<std::uint8_t> report;
    {
      std::lock_guard lock(chipMutex_);
      report = chip_->Feature(static_cast<std::uint8_t>(value & 0xFF));  // GET_REPORT
    }
    report.resize(std::max<std::size_t>(report.size(), 64), 0);
    sendIn(report);
  } else if (setup.bRequestType == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && setup.bRequest == 0x09) {
    std::uint8_t report[64] = {};  // SET_REPORT
    const ssize_t got = length > 0 ? ::read(ep0_, report, std::min(length, sizeof report)) : ::read(ep0_, &none, 0);
    if (got > 0) {
      std::lock_guard lock(chipMutex_);
      chip_->SetFeature(report, static_cast<std::size_t>(got));
    }
  } else if (setup.bRequestType == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && setup.bRequest == 0x0A) {
    if (::read(ep0_, &none, 0) < 0) std::perror("kv_usb_bridge: SET_IDLE");  // usbhid's SET_IDLE
  } else if ((setup.bRequestType & USB_DIR_IN) != 0) {
    if (::read(ep0_, &none, 0) >= 0 || errno != EL2HLT) std::perror("kv_usb_bridge: stall");
  } else if (::write(ep0_, &none, 0) >= 0 || errno != EL2HLT) {
    std::perror("kv_usb_bridge: stall");
  }
}

void HidGadget::Reports() {
  for (;;) {
    std::uint8_t report[64];
    const ssize_t n = ::read(out_, report, sizeof report);
    if (n <= 0) {
      // Not configured yet, or reconfigured: FunctionFS gives ESHUTDOWN until the host is back.
      if (n < 0 && errno != ESHUTDOWN && errno != EINTR) std::perror("kv_usb_bridge: output report");
      usleep(10000);
      continue;
    }
    std::vector<std::vector<std::uint8_t>> replies;
    {
      std::lock_guard lock(chipMutex_);
      controls_.ApplyIfChanged(*gauge_);
      replies = chip_->Output(report, static_cast<std::size_t>(n), *gauge_);
    }
    for (const std::vector<std::uint8_t>& reply : replies) {
      if (::write(in_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
        std::perror("kv_usb_bridge: input report");
      }
    }
  }
}

// ---- CP2112 (drivers/hid/hid-cp2112.c) ----

// Report IDs (hid-cp2112.c's enum): feature reports on ep0, output reports on the interrupt OUT
// endpoint, input reports on the interrupt IN endpoint.
constexpr std::uint8_t kCpVersion = 0x05;            // cp2112_probe(): part number, device version
constexpr std::uint8_t kCpSmbusConfig = 0x06;        // cp2112_probe(): read, retry_time set, written back
constexpr std::uint8_t kCpReadRequest = 0x10;        // cp2112_read_req()
constexpr std::uint8_t kCpWriteReadRequest = 0x11;   // cp2112_write_read_req()
constexpr std::uint8_t kCpForceRead = 0x12;          // cp2112_read()
constexpr std::uint8_t kCpReadResponse = 0x13;       // cp2112_raw_event()
constexpr std::uint8_t kCpWriteRequest = 0x14;       // cp2112_write_req(), cp2112_i2c_write_req()
constexpr std::uint8_t kCpStatusRequest = 0x15;      // cp2112_xfer_status()
constexpr std::uint8_t kCpStatusResponse = 0x16;     // cp2112_raw_event()
constexpr std::uint8_t kCpCancel = 0x17;
constexpr std::uint8_t kCpLockByte = 0x20;           // chmod_sysfs_attrs()
constexpr std::uint8_t kCpUsbConfig = 0x21;
// Transfer status 0 (cp2112_raw_event() / cp2112_xfer_status()): 2 complete, 3 error; with an
// error, status 1 = 0 (timeout: address NAK) makes the driver return -ETIMEDOUT.
constexpr std::uint8_t kCpIdle = 0;
constexpr std::uint8_t kCpComplete = 2;
constexpr std::uint8_t kCpError = 3;
// The status response carries 7 bytes with its ID; a read response up to 61 data bytes.
constexpr std::size_t kCpStatusSize = 7;
constexpr std::size_t kCpReadChunk = 61;

class Cp2112 : public HidChip {
 public:
  std::vector<std::uint8_t> ReportDescriptor() const override {
    return VendorReportDescriptor({0x02, 0x03, 0x04, 0x05, 0x06, 0x20, 0x21, 0x22, 0x23, 0x24},
                                  {0x10, 0x11, 0x12, 0x14, 0x15, 0x17}, {0x13, 0x16});
  }
  std::vector<std::uint8_t> Feature(std::uint8_t id) override;
  void SetFeature(const std::uint8_t* report, std::size_t length) override {
    // cp2112_probe() writes the SMBus configuration back with its retry time: kept.
    if (length >= sizeof smbusConfig_ && report[0] == kCpSmbusConfig) std::memcpy(smbusConfig_, report, sizeof smbusConfig_);
  }
  std::vector<std::vector<std::uint8_t>> Output(const std::uint8_t* report, std::size_t length,
                                                WireGauge& gauge) override;

 private:
  void Finish(bool acknowledged, std::size_t length) {
    state_ = acknowledged ? kCpComplete : kCpError;
    transferred_ = acknowledged ? length : 0;
  }

  PendingTransfer pending_;
  std::uint8_t state_ = kCpIdle;
  std::size_t transferred_ = 0;
  std::vector<std::uint8_t> readData_;  // what the last read brought, handed out by force reads
  std::size_t readOffset_ = 0;
  std::uint8_t smbusConfig_[14] = {kCpSmbusConfig, 0x00, 0x01, 0x86, 0xA0};  // 100 kHz
};

std::vector<std::uint8_t> Cp2112::Feature(std::uint8_t id) {
  switch (id) {
    case kCpVersion:
      // Part 0x0C; version 2: write-then-read in one transfer (cp2112_i2c_xfer() needs > 1).
      return {id, 0x0C, 0x02};
    case kCpSmbusConfig:
      return std::vector<std::uint8_t>(smbusConfig_, smbusConfig_ + sizeof smbusConfig_);
    case kCpLockByte:
      return {id, 0xFF};  // nothing locked
    case kCpUsbConfig:
      return {id, 0xC4, 0x10, 0x90, 0xEA, 50};  // 10c4:ea90, bus powered 100 mA
    default:
      return {id};  // GPIOs all inputs (cp2112_gpio_get_direction()), strings empty
  }
}

std::vector<std::vector<std::uint8_t>> Cp2112::Output(const std::uint8_t* r, std::size_t length, WireGauge& gauge) {
  if (length < 2) return {};  // the shortest, the status request: [id, 1]
  const auto address = static_cast<std::uint16_t>(r[1] >> 1);  // the driver sends addr << 1
  const auto bigEndian = [r](std::size_t at) { return (static_cast<std::size_t>(r[at]) << 8) | r[at + 1]; };
  switch (r[0]) {
    case kCpReadRequest: {  // [id, address, length (big endian)]
      const std::size_t count = bigEndian(2);
      pending_.Begin();
      readOffset_ = 0;
      Finish(pending_.RunWithRead(gauge, address, count, &readData_), count);
      return {};
    }
    case kCpWriteReadRequest: {  // [id, address, read length (big endian), write length, bytes]
      const std::size_t count = bigEndian(2);
      pending_.Begin();
      pending_.AddWrite(address, r + 5, std::min<std::size_t>(r[4], length - 5));
      readOffset_ = 0;
      Finish(pending_.RunWithRead(gauge, address, count, &readData_), count);
      return {};
    }
    case kCpWriteRequest: {  // [id, address, length, bytes]
      const std::size_t written = std::min<std::size_t>(r[2], length - 3);
      pending_.Begin();
      pending_.AddWrite(address, r + 3, written);
      readData_.clear();
      Finish(pending_.RunWrites(gauge), written);
      return {};
    }
    case kCpStatusRequest: {
      // [id, status 0, status 1, retries (2), length (2, big endian)]: status 1 stays 0 with an
      // error, a NAK (timeout), as the chip reports an address not acknowledged.
      std::vector<std::uint8_t> status = {kCpStatusResponse, state_, 0, 0, 0, static_cast<std::uint8_t>(transferred_ >> 8),
                                          static_cast<std::uint8_t>(transferred_ & 0xFF)};
      status.resize(kCpStatusSize);
      return {status};
    }
    case kCpForceRead: {  // [id, length (big endian)]: up to 61 bytes of what was read
      const std::size_t left = readData_.size() - std::min(readOffset_, readData_.size());
      const std::size_t count = std::min(std::min(bigEndian(1), left), kCpReadChunk);
      std::vector<std::uint8_t> response(64, 0);
      response[0] = kCpReadResponse;
      response[1] = readOffset_ + count >= readData_.size() ? kCpComplete : 1;
      response[2] = static_cast<std::uint8_t>(count);
      std::copy_n(readData_.begin() + static_cast<std::ptrdiff_t>(readOffset_), count, response.begin() + 3);
      readOffset_ += count;
      return {response};
    }
    case kCpCancel:
      state_ = kCpIdle;
      return {};
    default:
      std::fprintf(stderr, "kv_usb_bridge: CP2112 output report 0x%02X not known\n", r[0]);
      return {};
  }
}

// ---- FT260 (drivers/hid/hid-ft260.c) ----

constexpr std::uint8_t kFtChipVersion = 0xA0;   // ft260_probe(): chip code 0x0260
constexpr std::uint8_t kFtSystemSettings = 0xA1;  // ft260_is_interface_enabled(); SET: clock, reset
constexpr std::uint8_t kFtI2cStatus = 0xC0;      // ft260_xfer_status(): bus status, clock
constexpr std::uint8_t kFtReadRequest = 0xC2;    // ft260_i2c_read()
constexpr std::uint8_t kFtDataFirst = 0xD0;      // I2C data reports, ft260_i2c_write() and reads
constexpr std::uint8_t kFtDataLast = 0xDE;
// Flags of a data or read report (ft260_i2c_write(), ft260_i2c_read()).
constexpr std::uint8_t kFtStart = 0x02;
constexpr std::uint8_t kFtStop = 0x04;
// Bus status bits (ft260_xfer_status()): error with address NAK; idle. The driver takes an error
// as -EIO.
constexpr std::uint8_t kFtIdle = 0x20;
constexpr std::uint8_t kFtError = 0x02;
constexpr std::uint8_t kFtAddressNak = 0x04;
constexpr std::size_t kFtReadChunk = 60;  // data bytes in one input report

class Ft260 : public HidChip {
 public:
  std::vector<std::uint8_t> ReportDescriptor() const override {
    // D0-DE are both output (writes) and input (read data).
    return VendorReportDescriptor({0xA0, 0xA1, 0xB0, kFtI2cStatus},
                                  {0xC2, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB,
                                   0xDC, 0xDD, 0xDE},
                                  {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC,
                                   0xDD, 0xDE});
  }
  std::vector<std::uint8_t> Feature(std::uint8_t id) override {
    switch (id) {
      case kFtChipVersion: return {id, 0x02, 0x60, 0x02, 0x00};
      case kFtSystemSettings: return {id, 1, 2, 0, 1, 1};  // chip mode: I2C enabled
      case kFtI2cStatus: return {id, status_, static_cast<std::uint8_t>(clockKhz_ & 0xFF), static_cast<std::uint8_t>(clockKhz_ >> 8)};
      default: return {id};
    }
  }
  void SetFeature(const std::uint8_t* r, std::size_t length) override {
    if (length < 2 || r[0] != kFtSystemSettings) return;
    if (r[1] == 0x20) {  // I2C reset, after an error (ft260_i2c_reset())
      status_ = kFtIdle;
      pending_.Begin();
    }
    if (r[1] == 0x22 && length >= 4) clockKhz_ = static_cast<std::uint16_t>(r[2] | (r[3] << 8));  // clock
  }
  std::vector<std::vector<std::uint8_t>> Output(const std::uint8_t* r, std::size_t length, WireGauge& gauge) override;

 private:
  PendingTransfer pending_;
  std::uint8_t status_ = kFtIdle;
  std::uint16_t clockKhz_ = 100;
};

std::vector<std::vector<std::uint8_t>> Ft260::Output(const std::uint8_t* r, std::size_t length, WireGauge& gauge) {
  if (r[0] >= kFtDataFirst && r[0] <= kFtDataLast && length >= 4) {
    // A write: [id, address, flags, length, bytes]. A start begins a transfer; without a stop the
    // write waits for the read that follows (a write then a read of one transfer).
    const std::uint16_t address = r[1];
    if ((r[2] & kFtStart) != 0) pending_.Begin();
    pending_.AddWrite(address, r + 4, std::min<std::size_t>(r[3], length - 4));
    status_ = kFtIdle;
    if ((r[2] & kFtStop) != 0) {
      if (!pending_.RunWrites(gauge)) status_ = kFtIdle | kFtError | kFtAddressNak;
    } else if (WireMessage address0{address, false, nullptr, 0}; !gauge.Transfer({&address0, 1})) {
      // The chip sends the address at once: a NAK shows in the status the driver reads after
      // this report (ft260_xfer_status()), not at the read. Assumed: a data byte NAK is not seen.
      status_ = kFtIdle | kFtError | kFtAddressNak;
      pending_.Begin();
    }
    return {};
  }
  if (r[0] == kFtReadRequest && length >= 5) {
    // [id, address, flags, length (little endian)]: the bytes come in input reports of up to 60.
    const std::uint16_t address = r[1];
    const std::size_t count = r[3] | (static_cast<std::size_t>(r[4]) << 8);
    std::vector<std::uint8_t> data;
    if ((r[2] & kFtStart) == 0) {
      // The driver reads more than 180 bytes in pieces, each its own request without a start
      // (ft260_i2c_read()): the bus goes on past what the gauge sends (at most 33 bytes), released.
      data.assign(count, 0xFF);
    } else if (!pending_.RunWithRead(gauge, address, count, &data)) {
      status_ = kFtIdle | kFtError | kFtAddressNak;  // no data reports: the driver times out or reads the status
      return {};
    }
    status_ = kFtIdle;
    std::vector<std::vector<std::uint8_t>> reports;
    for (std::size_t offset = 0; offset < count; offset += kFtReadChunk) {
      const std::size_t chunk = std::min(kFtReadChunk, count - offset);
      std::vector<std::uint8_t> report(64, 0);
      report[0] = static_cast<std::uint8_t>(kFtDataFirst + (chunk - 1) / 4);
      report[1] = static_cast<std::uint8_t>(chunk);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), chunk, report.begin() + 2);
      reports.push_back(std::move(report));
    }
    return reports;
  }
  std::fprintf(stderr, "kv_usb_bridge: FT260 output report 0x%02X not known\n", r[0]);
  return {};
}

// ---- MCP2221 (drivers/hid/hid-mcp2221.c) ----

// Commands, the first byte of an output report and of the input report that answers it; the
// chip has no report IDs and answers every command with one 64-byte input report
// (mcp_send_data_req_status() waits for it, mcp2221_raw_event() reads it).
constexpr std::uint8_t kMcpStatusOrSet = 0x10;    // mcp_chk_last_cmd_status(), mcp_set_i2c_speed(), mcp_cancel_last_cmd()
constexpr std::uint8_t kMcpCancel = 0x10;         // ... byte 2: cancel the current transfer
constexpr std::uint8_t kMcpSetSpeed = 0x20;       // ... byte 3: set the clock divider (byte 4)
constexpr std::uint8_t kMcpGetData = 0x40;        // mcp_i2c_smbus_read(): up to 60 bytes of what was read
constexpr std::uint8_t kMcpGpioSet = 0x50;
constexpr std::uint8_t kMcpGpioGet = 0x51;        // mcp_gpio_get(), mcp_gpio_get_direction()
constexpr std::uint8_t kMcpWrite = 0x90;          // [cmd, length (le16), addr << 1, up to 60 bytes], stop after
constexpr std::uint8_t kMcpRead = 0x91;           // [cmd, length (le16), addr << 1]
constexpr std::uint8_t kMcpReadRepeatedStart = 0x93;
constexpr std::uint8_t kMcpWriteNoStop = 0x94;
// Answers: byte 1 0 = done; GET_DATA's byte 2 the engine's state, byte 3 the count.
constexpr std::uint8_t kMcpDone = 0x00;
constexpr std::uint8_t kMcpReadError = 0x41;      // GET_DATA with nothing read: "error reading the data"
constexpr std::uint8_t kMcpSpeedSet = 0x20;       // status byte 3: the divider taken
constexpr std::uint8_t kMcpSpeedRejected = 0x21;  // ... not taken: a transfer is in progress
constexpr std::uint8_t kMcpCancelled = 0x10;      // status byte 2: the transfer cancelled
constexpr std::uint8_t kMcpAddressNakState = 0x25;  // engine state: address not acknowledged (ENXIO)
constexpr std::uint8_t kMcpReadComplete = 0x55;   // ... the read's last bytes
constexpr std::uint8_t kMcpReadPartial = 0x54;    // ... more to come
constexpr std::uint8_t kMcpAckBit = 0x40;         // status byte 20: the address was not acknowledged
constexpr std::size_t kMcpChunk = 60;             // data bytes in one report, either way
constexpr std::size_t kMcpReportSize = 64;

class Mcp2221 : public HidChip {
 public:
  std::vector<std::uint8_t> ReportDescriptor() const override {
    // One vendor collection, 64-byte input and output reports without IDs.
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x40, 0x15, 0x00, 0x26, 0xFF, 0x00,
            0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x19, 0x01, 0x29, 0x40, 0x91, 0x02, 0xC0};
  }
  // The driver uses no feature reports.
  std::vector<std::uint8_t> Feature(std::uint8_t id) override { return {id}; }
  void SetFeature(const std::uint8_t*, std::size_t) override {}
  std::vector<std::vector<std::uint8_t>> Output(const std::uint8_t* report, std::size_t length,
                                                WireGauge& gauge) override;

 private:
  void Status(const std::uint8_t* r, std::size_t length, std::vector<std::uint8_t>& answer);
  void Write(const std::uint8_t* r, std::size_t length, WireGauge& gauge);
  void GetData(std::vector<std::uint8_t>& answer);

  PendingTransfer pending_;
  bool holdingBus_ = false;          // a write without stop waits for its read
  std::vector<std::uint8_t> write_;  // a write's bytes as its reports come in
  std::size_t writeLength_ = 0;      // the whole write's length, from its first report
  bool addressNak_ = false;          // the last transfer's address was not acknowledged
  bool readPending_ = false;         // a read's bytes wait for GET_DATA
  std::vector<std::uint8_t> readData_;
  std::size_t readOffset_ = 0;
};

std::vector<std::vector<std::uint8_t>> Mcp2221::Output(const std::uint8_t* r, std::size_t length, WireGauge& gauge) {
  std::vector<std::uint8_t> answer(kMcpReportSize, 0);
  answer[0] = r[0];
  answer[1] = kMcpDone;
  switch (r[0]) {
    case kMcpStatusOrSet:
      Status(r, length, answer);
      break;
    case kMcpWrite:
    case kMcpWriteNoStop:
      Write(r, length, gauge);
      break;
    case kMcpRead:
    case kMcpReadRepeatedStart: {
      // A read on its own starts a transfer; after a write without stop it is the repeated start.
      const std::size_t count = length >= 3 ? (r[1] | (static_cast<std::size_t>(r[2]) << 8)) : 0;
      const std::uint16_t address = length >= 4 ? static_cast<std::uint16_t>(r[3] >> 1) : 0;
      if (r[0] == kMcpRead || !holdingBus_) pending_.Begin();
      holdingBus_ = false;
      addressNak_ = !pending_.RunWithRead(gauge, address, count, &readData_);
      readOffset_ = 0;
      readPending_ = true;
      break;
    }
    case kMcpGetData:
      GetData(answer);
      break;
    case kMcpGpioGet:
      // Every pin a GPIO input reading 0: pairs of value and direction (1 = input) from byte 2.
      for (std::size_t pin = 0; pin < 4; ++pin) answer[3 + 2 * pin] = 1;
      break;
    case kMcpGpioSet:
      break;
    default:
      std::fprintf(stderr, "kv_usb_bridge: MCP2221 command 0x%02X not known\n", r[0]);
      answer[1] = 0x01;
      break;
  }
  return {answer};
}

void Mcp2221::Status(const std::uint8_t* r, std::size_t length, std::vector<std::uint8_t>& answer) {
  if (length > 2 && r[2] == kMcpCancel) {
    // The transfer in progress is dropped and the bus released (mcp_cancel_last_cmd()).
    answer[2] = kMcpCancelled;
    pending_.Begin();
    holdingBus_ = readPending_ = addressNak_ = false;
    write_.clear();
  }
  if (length > 4 && r[3] == kMcpSetSpeed) {
    // The chip refuses a new clock while a transfer holds the bus: the driver takes that as
    // EAGAIN (mcp2221_raw_event()), cancels and goes on (mcp_set_i2c_speed()).
    answer[3] = holdingBus_ ? kMcpSpeedRejected : kMcpSpeedSet;
    answer[4] = r[4];
  }
  answer[8] = addressNak_ ? kMcpAddressNakState : 0;  // the engine's state (mcp_get_i2c_eng_state())
  answer[20] = addressNak_ ? kMcpAckBit : 0;          // MCP2221_I2C_MASK_ADDR_NACK
}

void Mcp2221::Write(const std::uint8_t* r, std::size_t length, WireGauge& gauge) {
  if (length < 4) return;
  // mcp_i2c_write() sends a long write in reports of 60 bytes, each with the whole length.
  if (write_.empty()) writeLength_ = r[1] | (static_cast<std::size_t>(r[2]) << 8);
  const std::size_t chunk = std::min(length - 4, writeLength_ - write_.size());
  write_.insert(write_.end(), r + 4, r + 4 + chunk);
  if (write_.size() < writeLength_) return;
  const auto address = static_cast<std::uint16_t>(r[3] >> 1);
  pending_.Begin();
  readPending_ = false;
  pending_.AddWrite(address, write_.data(), write_.size());
  write_.clear();
  if (r[0] == kMcpWrite) {
    addressNak_ = !pending_.RunWrites(gauge);
    return;
  }
  // Without stop the chip sends the address and bytes at once and holds the bus for the read;
  // whether the address was acknowledged shows in the status. Assumed: as the write with stop,
  // a data byte not acknowledged is not reported.
  WireMessage address0{address, false, nullptr, 0};
  addressNak_ = !gauge.Transfer({&address0, 1});
  holdingBus_ = !addressNak_;
  if (addressNak_) pending_.Begin();
}

void Mcp2221::GetData(std::vector<std::uint8_t>& answer) {
  if (!readPending_) {
    // Asked for data without a read (hid-mcp2221's SMBus block reads): the chip reports an error
    // reading from its engine, which the driver takes as EIO. Assumed from the chip's command
    // description; the bus stays held by a write without stop until the next set speed fails
    // and the driver cancels.
    answer[1] = kMcpReadError;
    return;
  }
  if (addressNak_) {
    // The engine stays in its NAK state until the next command: the driver asks again a few
    // times before it gives up (mcp_i2c_smbus_read()), and hears the NAK each time.
    answer[2] = kMcpAddressNakState;
    answer[3] = 127;
    return;
  }
  const std::size_t count = std::min(kMcpChunk, readData_.size() - readOffset_);
  std::copy_n(readData_.begin() + static_cast<std::ptrdiff_t>(readOffset_), count, answer.begin() + 4);
  readOffset_ += count;
  const bool last = readOffset_ >= readData_.size();
  answer[2] = last ? kMcpReadComplete : kMcpReadPartial;
  answer[3] = static_cast<std::uint8_t>(count);
  if (last) readPending_ = false;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kv_usb_bridge tiny-usb EP0 | cp2112 FFS | ft260 FFS | mcp2221 FFS --state FILE [--bench-file FILE] "
               "[--busy-ms N] [--busy-file FILE] [--mux-channels M (tiny-usb)]\n");
  return 2;
}

// A PCA9548 with a gauge of its own on each of its first `channels` channels: state FILE.C, bench
// file BENCH.C, busy file BUSY.C, trace FILE.C.trace. Null, with *error saying why, when a gauge
// cannot be made.
std::unique_ptr<WireDevice> MuxOfGauges(const std::string& state, const std::string& benchFile,
                                        const std::string& busyFile, int busyMs, int channels, std::string* error) {
  const auto ofChannel = [](const std::string& file, const std::string& suffix) { return file.empty() ? "" : file + suffix; };
  std::vector<std::unique_ptr<WireDevice>> gauges;
  std::vector<std::string> traces;
  for (int c = 0; c < channels; ++c) {
    const std::string suffix = "." + std::to_string(c);
    std::unique_ptr<WireGauge> gauge = kv::test::MakeWireGauge("", state + suffix, "", busyMs, error);
    if (!gauge) return nullptr;
    gauges.push_back(std::make_unique<ControlledGauge>(
        std::move(gauge), GaugeControls(ofChannel(benchFile, suffix), ofChannel(busyFile, suffix))));
    traces.push_back(state + suffix + ".trace");
  }
  return std::make_unique<kv::test::Pca9548>(std::move(gauges), traces);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  const std::string ep0Path = argv[2];
  if (kind != "tiny-usb" && kind != "cp2112" && kind != "ft260" && kind != "mcp2221") return Usage();
  std::string state, benchFile, busyFile;
  int busyMs = 0, muxChannels = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--state") {
      state = argv[i + 1];
    } else if (option == "--bench-file") {
      benchFile = argv[i + 1];
    } else if (option == "--busy-file") {
      busyFile = argv[i + 1];
    } else if (option == "--busy-ms") {
      busyMs = std::atoi(argv[i + 1]);
    } else if (option == "--mux-channels" && kind == "tiny-usb") {
      muxChannels = std::clamp(std::atoi(argv[i + 1]), 0, kv::test::Pca9548::kChannels);
    } else {
      return Usage();
    }
  }
  std::string error;
  std::unique_ptr<WireGauge> gauge;
  std::unique_ptr<WireDevice> wire;  // with a mux: the mux and its gauges
  if (muxChannels > 0) {
    wire = MuxOfGauges(state, benchFile, busyFile, busyMs, muxChannels, &error);
  } else {
    gauge = kv::test::MakeWireGauge("", state, "", busyMs, &error);
  }
  if (!gauge && !wire) {
    std::fprintf(stderr, "kv_usb_bridge: %s\n", error.c_str());
    return 1;
  }
  // gadgetfs completes an OUT control transfer once the data arrived; if the driver's next SETUP
  // comes before this program read the data, gadgetfs aborts it. And a HID bridge's output report
  // (a write) must be taken before the driver polls the status on ep0 (hid-ft260 does at once).
  // Running SCHED_FIFO on the VM's single CPU, the driver cannot run in between.
  sched_param fifo{};
  fifo.sched_priority = 50;
  if (sched_setscheduler(0, SCHED_FIFO, &fifo) != 0) std::perror("kv_usb_bridge: SCHED_FIFO");
  if (kind != "tiny-usb") {
    std::unique_ptr<HidChip> chip;
    if (kind == "cp2112") {
      chip = std::make_unique<Cp2112>();
    } else if (kind == "mcp2221") {
      chip = std::make_unique<Mcp2221>();
    } else {
      chip = std::make_unique<Ft260>();
    }
    HidGadget gadget(ep0Path, std::move(chip), std::move(gauge), GaugeControls(benchFile, busyFile));
    if (!gadget.Start()) {
      std::perror("kv_usb_bridge: FunctionFS");
      return 1;
    }
    return gadget.Serve();
  }
  const int ep0 = ::open(ep0Path.c_str(), O_RDWR);
  if (ep0 < 0) {
    std::perror(ep0Path.c_str());
    return 1;
  }
  if (!wire) wire = std::make_unique<ControlledGauge>(std::move(gauge), GaugeControls(benchFile, busyFile));
  TinyUsbBridge bridge(ep0, std::move(wire));
  if (!bridge.WriteDescriptors()) {
    std::perror("kv_usb_bridge: descriptors");
    return 1;
  }
  return bridge.Serve();
}
