// NBCal: the control as its host sees it, and the panel events the operator raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "control/control_form.h"
#include "control/gauge_context.h"

namespace kv {

class NBCal {
 public:
  NBCal(GaugeContext& context, Platform platform);
  ~NBCal();
  NBCal(const NBCal&) = delete;
  NBCal& operator=(const NBCal&) = delete;

  // Members of _NBCal, in slot order.
  std::string Caption() const;
  void SetTargetAddress(std::int16_t value);  // TargetAddress (let)
  void SetKyMAC(std::int16_t value);          // KyMAC (let)
  std::int16_t GetTargetAddress() const;      // TargetAddress (get)
  void SetTargetInfo(const std::string& value);
  VbBool GetConfigSection(std::string& sDevVer, std::string& sDeviceConfigSection, std::string& sVersionConfigSection);
  void ReadandDisplayAllDeviceDataonDisplay();  // its variant result is always empty
  void AlignTemperatureControls();
  std::int32_t EnterCalibrationMode(std::int16_t mode = 0);
  std::int32_t ExitCalibrationMode();

  // The container's Show event: takes the host's form object as the host link
  // and runs the start-up sequence.
  void AttachToHost(std::shared_ptr<HostLink> parent);

  // What the operator does on the panel. Names are the controls' names.
  // Returns false when the panel has no such control or it does not take that action.
  bool Click(std::string_view name);
  bool SetCheck(std::string_view name, int value);
  bool TypeText(std::string_view name, std::string text);
  void ClickTab(int tab);
  // The tmrScan Timer event. A tick that arrives while another gauge operation
  // is running is left to the next one.
  void TimerTick();

  Panel& panel() { return form_.panel; }
  const Panel& panel() const { return form_.panel; }
  const GaugeContext& context() const { return form_.context; }
  bool busy() const { return form_.busy(); }

 private:
  void RunStartUp();
  template <typename Fn>
  auto RunPublic(Fn&& fn, decltype(fn()) onError);

  ControlForm form_;
  std::int16_t targetAddress_ = 0;
  std::int16_t kyMac_ = 0;
  std::string targetInfo_;
};

}  // namespace kv
