// The plugin object of the view module: its registration identity as metadata, and the factory of controls (made by the control module) with their views.
#pragma once

#include <QObject>

#include "view/control_plugin.h"

namespace kv {

class ControlPluginObject : public QObject, public ControlPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID KV_CONTROL_PLUGIN_IID FILE "kv61730cal.json")
  Q_INTERFACES(kv::ControlPlugin)

 public:
  const ControlIdentity& Identity() const override;
  std::unique_ptr<HostedControl> CreateControl(QWidget* parent, Clock* clock, ScanTimer* timer,
                                               const MessageTapOf& tap) override;
};

}  // namespace kv
