// The controls installed in plugins/, listed from their metadata without loading or creating them.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kv {

struct ControlEntry {
  QString file;          // full path of the view module
  QString control;       // full path of the control module beside it that holds the control
  QJsonObject identity;  // its registration identity
};

// The view modules in `folder` whose metadata names the control plugin interface.
QList<ControlEntry> ListControls(const QString& folder);

// One line: library, version, locale, description, control class and interfaces with their UUIDs.
QString DescribeControl(const ControlEntry& entry);

}  // namespace kv
