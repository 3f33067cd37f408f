// The controls installed in plugins/.
#include "control_catalog.h"

#include <QDir>
#include <QLibrary>
#include <QPluginLoader>

#include "view/control_plugin.h"

namespace kv {

// Files are read in name order, so entries come back sorted by file name; a missing or empty
// folder gives an empty list.
QList<ControlEntry> ListControls(const QString& folder) {
  QList<ControlEntry> entries;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
    // Decided from the file name alone, so files that are not libraries are skipped without their
    // metadata being read.
    if (!QLibrary::isLibrary(name)) continue;
    const QString path = dir.absoluteFilePath(name);
    // metaData() reads the module's metadata section; the module is not loaded.
    const QJsonObject meta = QPluginLoader(path).metaData();
    // A file that is no Qt plugin, or a plugin of another interface, fails this comparison and is
    // left out.
    if (meta.value(QStringLiteral("IID")).toString() != QLatin1String(KV_CONTROL_PLUGIN_IID)) continue;
    const QJsonObject identity = meta.value(QStringLiteral("MetaData")).toObject();
    entries.append(
        ControlEntry{path, dir.absoluteFilePath(identity.value(QStringLiteral("controlModule")).toString()), identity});
  }
  return entries;
}

QString DescribeControl(const ControlEntry& entry) {
  const QJsonObject& id = entry.identity;
  auto text = [&](const char* key) { return id.value(QLatin1String(key)).toString(); };
  auto number = [&](const char* key) { return id.value(QLatin1String(key)).toInt(); };
  // The chained arg calls fill %1 to %4, then the eight texts fill %5 to %12 in order; the locale
  // is hexadecimal, padded to three digits, so 1033 shows as 409, and a missing key gives an empty
  // text or 0.
  return QStringLiteral("%1 %2.%3 locale 0x%4 \"%5\" {%6}: control %7 {%8}, interfaces %9 {%10}, %11 {%12}")
      .arg(text("library"))
      .arg(number("versionMajor"))
      .arg(number("versionMinor"))
      .arg(number("locale"), 3, 16, QLatin1Char('0'))
      .arg(text("description"), text("libraryUuid"), text("controlClass"), text("controlUuid"),
           text("defaultInterface"), text("defaultInterfaceUuid"), text("eventInterface"),
           text("eventInterfaceUuid"));
}

}  // namespace kv
