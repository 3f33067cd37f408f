// NBCal: the control as its host sees it, and the panel events the operator raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "control/control_form.h"
#include "control/control_instance.h"
#include "gauge/gauge_context.h"

namespace kv {

class NBCal : public ControlInstance {
 public:
  NBCal(GaugeContext& context, Platform platform);
  ~NBCal() override;
  NBCal(const NBCal&) = delete;
  NBCal& operator=(const NBCal&) = delete;

  // Members of _NBCal, in slot order.
  std::string Caption() const override;
  void SetTargetAddress(std::int16_t value) override;  // TargetAddress (let)
  void SetKyMAC(std::int16_t value) override;
  std::int16_t GetTargetAddress() const override;      // TargetAddress (get)
  void SetTargetInfo(const std::string& value) override;
  Bool16 GetConfigSection(std::string& sDevVer, std::string& sDeviceConfigSection,
                          std::string& sVersionConfigSection) override;
  void ReadandDisplayAllDeviceDataonDisplay() override;  // its variant result is always empty
  void AlignTemperatureControls() override;
  std::int32_t EnterCalibrationMode(std::int16_t mode = 0) override;
  std::int32_t ExitCalibrationMode() override;

  // The container's Show event: takes the host's form object as the host link
  // and runs the start-up sequence.
  void AttachToHost(std::shared_ptr<HostLink> parent) override;
  bool WatchRows(std::shared_ptr<RowWatch> watch) override;
  std::int32_t ReadCalibrationRow(CalibrationRowBytes& row) override;
  std::int32_t WriteCalibrationRow(const CalibrationRowBytes& row) override;

  // What the operator does on the panel. Names are the controls' names.
  // Returns false when the panel has no such control or it does not take that action.
  bool Click(std::string_view name) override;
  bool SetCheck(std::string_view name, int value) override;
  bool TypeText(std::string_view name, std::string text) override;
  void ClickTab(int tab) override;
  // The tmrScan Timer event. A tick that arrives while another gauge operation
  // is running is left to the next one.
  void TimerTick() override;

  Panel& panel() { return form_.panel; }
  const Panel& panel() const { return form_.panel; }
  const GaugeContext& context() const { return form_.context; }

  const std::vector<Control>& Controls() const override { return form_.panel.controls(); }
  const Control* FindControl(std::string_view name) const override { return form_.panel.Find(name); }
  void SubscribePanel(PanelObserver observer) override { form_.panel.Subscribe(std::move(observer)); }
  std::vector<ContextField> ContextFields() const override { return kv::ContextFields(form_.context); }
  bool Busy() const override { return form_.busy(); }
  bool ClearResults() override;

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
