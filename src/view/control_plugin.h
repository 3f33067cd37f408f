// The Qt face of the control module: what a host finds in plugins/ with QPluginLoader.
#pragma once

#include <QtPlugin>
#include <memory>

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

class ControlPlugin {
 public:
  virtual ~ControlPlugin() = default;
  // The registration identity; hosts that only list controls read the same from
  // QPluginLoader::metaData() without loading the module.
  virtual const ControlIdentity& Identity() const = 0;
  // Creates an NBCal and its panel widget inside `parent`. With `clock` and `timer`
  // null the control waits and ticks on Qt's event loop in real time; a host may
  // pass its own pair instead (virtual time). Message boxes are always Qt's, modal
  // to the panel's window.
  virtual std::unique_ptr<HostedControl> CreateControl(QWidget* parent, Clock* clock, ScanTimer* timer) = 0;
};

}  // namespace kv

// Raised when ControlPlugin, or the ControlInstance it hands out, changes incompatibly.
#define KV_CONTROL_PLUGIN_IID "org.kv61730cal.ControlPlugin/3"
Q_DECLARE_INTERFACE(kv::ControlPlugin, KV_CONTROL_PLUGIN_IID)
