// What tessaro remembers between runs in its settings file.
#include "window_settings.h"

#include <QSettings>

namespace kv {

namespace {

// An address read back must lie in 1..0x7F. Zero, or anything from 0x80 up, leaves the remembered
// address empty.
constexpr unsigned kAddressLimit = 0x80;  // 7-bit addresses; 0 is the general call

}  // namespace

// Keys that are missing read as empty byte arrays or strings, so a first run gets an all-empty
// RememberedSettings.
RememberedSettings ReadRememberedSettings(const QString& file) {
  const QSettings settings(file, QSettings::IniFormat);
  RememberedSettings remembered;
  remembered.geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
  remembered.state = settings.value(QStringLiteral("window/state")).toByteArray();
  remembered.bus = settings.value(QStringLiteral("bus/device")).toString();
  bool known = false;
  // `known` is false when the key is absent or its value does not convert to an unsigned number;
  // the address then stays empty.
  const unsigned address = settings.value(QStringLiteral("bus/address")).toUInt(&known);
  if (known && address > 0 && address < kAddressLimit) remembered.address = static_cast<std::uint8_t>(address);
  remembered.lastDut = settings.value(QStringLiteral("pack/lastDut")).toString();
  remembered.exportFolder = settings.value(QStringLiteral("export/folder")).toString();
  return remembered;
}

// Only a non-empty bus or DUT, or a present address, is written. Anything else keeps whatever
// value the file already holds.
void RememberChoices(const QString& file, const QString& bus, std::optional<std::uint8_t> address,
                     const QString& dut) {
  QSettings settings(file, QSettings::IniFormat);
  if (!bus.isEmpty()) settings.setValue(QStringLiteral("bus/device"), bus);
  if (address) settings.setValue(QStringLiteral("bus/address"), static_cast<unsigned>(*address));
  if (!dut.isEmpty()) settings.setValue(QStringLiteral("pack/lastDut"), dut);
}

// Always overwrites both layout keys, even with empty arrays.
void RememberLayout(const QString& file, const QByteArray& geometry, const QByteArray& state) {
  QSettings settings(file, QSettings::IniFormat);
  settings.setValue(QStringLiteral("window/geometry"), geometry);
  settings.setValue(QStringLiteral("window/state"), state);
}

// The temporary QSettings writes the change when it is destroyed at the end of the statement.
// Unlike RememberChoices, an empty folder is stored as well.
void RememberExportFolder(const QString& file, const QString& folder) {
  QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("export/folder"), folder);
}

}  // namespace kv
