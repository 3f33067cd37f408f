// The Qt face of the control: the view module a GUI host finds in plugins/ with QPluginLoader.
#pragma once

#include <QtPlugin>
#include <functional>
#include <memory>
#include <string_view>

#include "control/control_module.h"

class QWidget;

namespace kv {

// A control made by the plugin, with the widget that draws its panel.
class HostedControl {
 public:
  virtual ~HostedControl() = default;
  virtual ControlInstance& control() = 0;
  // Lives in the parent given at creation; deleted with this object.
  virtual QWidget* view() = 0;
};

// The view's message boxes: Qt's, modal to the panel's window, with an OK button only.
class ViewMessageBoxes : public MessageBoxes {
 public:
  using MessageBoxes::Show;
  // A box with the host's note beneath the control's text (Qt's informative text); an empty
  // note is a box as Show gives it.
  virtual void ShowWithNote(std::string_view text, std::string_view note, std::string_view title,
                            MessageIcon icon) = 0;
};

// The host's tap on the control's message boxes: given the view's boxes, it returns the seam the
// control is to show every box through, which passes each on to them (and may record it, or add
// a note). The seam returned must outlive the control.
using MessageTapOf = std::function<MessageBoxes&(ViewMessageBoxes& view)>;

class ControlPlugin {
 public:
  virtual ~ControlPlugin() = default;
  // The registration identity; hosts that only list controls read the same from
  // QPluginLoader::metaData() without loading the view module.
  virtual const ControlIdentity& Identity() const = 0;
  // Creates an NBCal and its panel widget inside `parent`. With `clock` and `timer`
  // null the control waits and ticks on Qt's event loop in real time; a host may
  // pass its own pair instead (virtual time). Message boxes are always Qt's, modal
  // to the panel's window; with a `tap` the control shows them through the seam it returns.
  // Null when only one of `clock` and `timer` is given, or when the control module beside the
  // view offers another interface than the view was built with.
  virtual std::unique_ptr<HostedControl> CreateControl(QWidget* parent, Clock* clock, ScanTimer* timer,
                                                       const MessageTapOf& tap = {}) = 0;
};

}  // namespace kv

// Raised when ControlPlugin, or the ControlInstance it hands out, changes incompatibly.
#define KV_CONTROL_PLUGIN_IID "org.kv61730cal.ControlPlugin/5"
Q_DECLARE_INTERFACE(kv::ControlPlugin, KV_CONTROL_PLUGIN_IID)
