// The plugin object of the control module.
#include "view/control_plugin_object.h"

#include <QPointer>
#include <string_view>

#include "view/panel_view.h"
#include "view/qt_clock.h"
#include "view/qt_message_boxes.h"
#include "view/qt_scan_timer.h"

extern "C" const char* kv61730cal_control_module_iid();
extern "C" kv::ControlModule* kv61730cal_control_module();

namespace kv {

namespace {

class QtHostedControl : public HostedControl {
 public:
  QtHostedControl(ControlModule& module, QWidget* parent, Clock* clock, ScanTimer* timer, const MessageTapOf& tap)
      : clock_(clock != nullptr ? *clock : ownClock_),
        timer_(timer != nullptr ? *timer : ownTimer_),
        control_(module.CreateControl(HostSeams{clock_, timer_, tap ? tap(messages_) : messages_})),
        view_(new PanelView(*control_, parent)) {
    messages_.SetParent(view_);
  }
  ~QtHostedControl() override {
    delete view_.data();  // the view follows the control, so it goes first
  }
  QtHostedControl(const QtHostedControl&) = delete;
  QtHostedControl& operator=(const QtHostedControl&) = delete;

  ControlInstance& control() override { return *control_; }
  QWidget* view() override { return view_; }

 private:
  QtClock ownClock_;
  QtScanTimer ownTimer_;
  QtMessageBoxes messages_;
  Clock& clock_;
  ScanTimer& timer_;
  std::unique_ptr<ControlInstance> control_;
  // Held as a plain widget: a host may ask for it while it is being destroyed (an event
  // filter sees its last events), when it is no longer a PanelView.
  QPointer<QWidget> view_;
};

}  // namespace

const ControlIdentity& ControlPluginObject::Identity() const { return kv61730cal_control_module()->Identity(); }

std::unique_ptr<HostedControl> ControlPluginObject::CreateControl(QWidget* parent, Clock* clock, ScanTimer* timer,
                                                                  const MessageTapOf& tap) {
  if ((clock == nullptr) != (timer == nullptr)) return nullptr;  // a clock comes with its timer
  // The control module beside the view is the one it was built with; one of another interface
  // (a file copied over from another build) creates nothing.
  if (std::string_view(kv61730cal_control_module_iid()) != kControlModuleIid) return nullptr;
  return std::make_unique<QtHostedControl>(*kv61730cal_control_module(), parent, clock, timer, tap);
}

}  // namespace kv
