// The Qt view of the panel: draws the panel model and turns the operator's clicks, ticks and typing into the control's calls.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "control/control_instance.h"

namespace kv {

class PanelView : public QWidget {
 public:
  // Builds one widget per drawn control, named as the control, and follows the panel's changes.
  PanelView(ControlInstance& control, QWidget* parent);

  // The widget that draws the named control (the view itself for the panel); null for
  // the controls that have no face (the timer, the image list) and unknown names.
  QWidget* ControlWidget(std::string_view name) const;

 private:
  QWidget* Create(const Control& control, QWidget* parent);
  void Connect(const Control& control, QWidget* widget);
  void Style(const Control& control, QWidget* widget) const;
  void Apply(const Control& control);
  void SetEnabledKeepingFocus(QWidget* widget, bool enabled);

  ControlInstance& control_;
  std::map<std::string, QWidget*, std::less<>> widgets_;
  // A widget that lost the focus because the control disabled it, and where Qt moved the focus:
  // when it is enabled again with the focus still there, it gets the focus back (a stray key
  // must not overwrite a measured box that Qt focused and selected meanwhile).
  QPointer<QWidget> focusLost_;
  QPointer<QWidget> focusMovedTo_;
};

}  // namespace kv
