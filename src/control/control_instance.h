// The control as a front end holds it across the module boundary: every call is virtual, so the
// module's own code runs it, and nothing here needs more than the standard library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/context_fields.h"
#include "control/panel.h"
#include "formats/bool16.h"
#include "gauge/host_link.h"
#include "gauge/row_watch.h"

namespace kv {

// The gauge's data-flash calibration row (row 0), as read and written whole.
using CalibrationRowBytes = std::array<std::uint8_t, 32>;

class ControlInstance {
 public:
  virtual ~ControlInstance() = default;

  // Members of _NBCal, in slot order.
  virtual std::string Caption() const = 0;
  virtual void SetTargetAddress(std::int16_t value) = 0;  // TargetAddress (let)
  virtual void SetKyMAC(std::int16_t value) = 0;
  virtual std::int16_t GetTargetAddress() const = 0;      // TargetAddress (get)
  virtual void SetTargetInfo(const std::string& value) = 0;
  virtual Bool16 GetConfigSection(std::string& sDevVer, std::string& sDeviceConfigSection,
                                  std::string& sVersionConfigSection) = 0;
  virtual void ReadandDisplayAllDeviceDataonDisplay() = 0;
  virtual void AlignTemperatureControls() = 0;
  virtual std::int32_t EnterCalibrationMode(std::int16_t mode = 0) = 0;
  virtual std::int32_t ExitCalibrationMode() = 0;

  // The container's Show event, with the host's form object as the host link.
  virtual void AttachToHost(std::shared_ptr<HostLink> parent) = 0;
  // The host's watch on row 0 (a record keeping it as found and as left, and vetoing a write
  // whose entry it could not store); null: nobody is told. Takes effect at once; false, with
  // the watch kept as it is, while an operation runs.
  virtual bool WatchRows(std::shared_ptr<RowWatch> watch) = 0;

  // Row 0 for a host that puts a kept row back (a restore), outside any calibration and with
  // the gauge in calibration mode: read into `row`, or `row` written and read back (the
  // control's message when the read-back differs). 0 when done, else 1.
  virtual std::int32_t ReadCalibrationRow(CalibrationRowBytes& row) = 0;
  virtual std::int32_t WriteCalibrationRow(const CalibrationRowBytes& row) = 0;

  // While Busy() (an operation is waiting, and the host's events run inside its wait), the
  // members that work with the gauge (AttachToHost, ReadandDisplayAllDeviceDataonDisplay,
  // EnterCalibrationMode, ExitCalibrationMode, the row's read and write) and the panel's buttons
  // are refused: the
  // operator hears "Another operation with the device is in progress. ...", nothing is sent,
  // AttachToHost keeps the link it has, and EnterCalibrationMode returns 1. A timer tick is left
  // to the next one. A host need not check Busy() first.

  // What the operator does on the panel; false when the panel has no such
  // control, or it does not take that action in its present state.
  virtual bool Click(std::string_view name) = 0;
  virtual bool SetCheck(std::string_view name, int value) = 0;
  virtual bool TypeText(std::string_view name, std::string text) = 0;
  virtual void ClickTab(int tab) = 0;
  virtual void TimerTick() = 0;

  // The panel's state, and a way to hear about its changes.
  virtual const std::vector<Control>& Controls() const = 0;
  virtual const Control* FindControl(std::string_view name) const = 0;
  virtual void SubscribePanel(PanelObserver observer) = 0;
  // The scalar fields of the control's GaugeContext, named, in ContextFields' fixed order.
  virtual std::vector<ContextField> ContextFields() const = 0;
  virtual bool Busy() const = 0;

  // The bench moves on to another pack: the four done marks are hidden and the measured values
  // emptied, so nothing of the last pack stays on the panel. Nothing is sent to the gauge. False,
  // with nothing changed, while an operation runs.
  virtual bool ClearResults() = 0;
};

}  // namespace kv
