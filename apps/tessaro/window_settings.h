// What tessaro remembers between runs in its settings file: the window's size, place and docks,
// the bus and address last chosen, the last pack's DUT and the export folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kv {

struct RememberedSettings {
  QByteArray geometry;  // the window's size and place
  QByteArray state;     // its docks and toolbars
  QString bus;          // the i2c-dev device chosen last
  std::optional<std::uint8_t> address;  // the 7-bit address chosen last; none when out of range
  QString lastDut;
  QString exportFolder;
};

RememberedSettings ReadRememberedSettings(const QString& file);
// The bus (when one is in use: `bus` non-empty), the address and the DUT, for the next run's dialogs.
void RememberChoices(const QString& file, const QString& bus, std::optional<std::uint8_t> address,
                     const QString& dut);
void RememberLayout(const QString& file, const QByteArray& geometry, const QByteArray& state);
void RememberExportFolder(const QString& file, const QString& folder);

}  // namespace kv
