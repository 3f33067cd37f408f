// The plugin boundary: what plugins/libkv61730cal.so offers its hosts. Standard C++ only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "control/control_instance.h"
#include "kv_version.h"
#include "platform/clock.h"
#include "platform/message_boxes.h"

namespace kv {

// Raised when this interface (ControlModule, ControlInstance and what they hand across) changes
// incompatibly. A host compares it with the module's before it calls the entry point.
inline constexpr std::string_view kControlModuleIid = "org.kv61730cal.ControlModule/4";
// The module's interface id: `extern "C" const char* kv61730cal_control_module_iid()`.
inline constexpr const char* kControlModuleIidEntryPoint = "kv61730cal_control_module_iid";
// The module's C entry point: `extern "C" kv::ControlModule* kv61730cal_control_module()`.
inline constexpr const char* kControlModuleEntryPoint = "kv61730cal_control_module";

// The registration identity a host reads without creating the control.
struct ControlIdentity {
  std::string_view library = "kv61730cal";
  std::string_view description = "Host Calibration for kv61730";
  int versionMajor = kVersionMajor;
  int versionMinor = kVersionMinor;
  std::uint32_t locale = 0x409;
  std::string_view controlClass = "NBCal";
  std::string_view defaultInterface = "_NBCal";
  std::string_view eventInterface = "__NBCal";
  std::string_view libraryUuid = "5d1c2a47-7f3e-4b8a-9c61-0e2f4a6b7c31";
  std::string_view controlUuid = "8a3f6e12-4c0d-4e7b-b2a5-91d7c3e5f802";
  std::string_view defaultInterfaceUuid = "c47b9d03-2e6a-4f18-8d3c-5a0b1e7f6d94";
  std::string_view eventInterfaceUuid = "f2e8a561-9b4c-4d27-a6e0-3c8d7b1f5a29";
};

// What the host gives the control: its clock and pump, the scan timer, message boxes.
struct HostSeams {
  Clock& clock;
  ScanTimer& timer;
  MessageBoxes& messages;
};

class ControlModule {
 public:
  virtual ~ControlModule() = default;
  virtual const ControlIdentity& Identity() const = 0;
  // Creates an NBCal on the process's one GaugeContext. The module finds its own
  // folder and the data-flash definition library itself.
  virtual std::unique_ptr<ControlInstance> CreateControl(const HostSeams& seams) = 0;
};

using ControlModuleEntry = ControlModule* (*)();

}  // namespace kv
