// The "I2C bus" dialog: the machine's i2c-dev buses with their adapters' names, and the address.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "adapter/gauge_choice.h"
#include "smbus/bus_check.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace kv {

class I2cDevLink;

struct I2cBus {
  QString device;   // /dev/i2c-N
  QString adapter;  // the adapter's name from sysfs; empty when unknown
};

// The buses under `sysfsClassDir` (/sys/class/i2c-dev), in bus order.
QList<I2cBus> ListI2cBuses(const QString& sysfsClassDir);

class BusDialog : public QDialog {
 public:
  // `ownLink`: the window's own link to the bus of `current`, or null; Check bus on that bus and
  // address checks through it, as the window holds that bus's lock.
  BusDialog(const QList<I2cBus>& buses, const GaugeChoice& current, std::optional<std::uint8_t> address,
            QWidget* parent, I2cDevLink* ownLink = nullptr);
  // The bus and address chosen (valid once accepted).
  const GaugeChoice& choice() const { return choice_; }
  std::optional<std::uint8_t> address() const { return choice_.address; }
  // The bridge check's verdict line for the bus chosen; empty when it was not checked (the
  // window's own bus).
  QString verdict() const;

 private:
  void Check();
  // The bridge check of the bus and address typed, shown as its verdict (details in the tip).
  void CheckBus();
  // The check of `typed`, shown and kept for OK.
  void ShowCheck(const GaugeChoice& typed);
  // OK on a bus: checked first unless it already was; an unusable one only when the operator
  // confirms it. The window's own bus is not checked again: it holds that bus's lock.
  bool ConfirmBus(const GaugeChoice& typed);
  // The bus and address as typed, or nothing with the problem shown.
  std::optional<GaugeChoice> Typed();

  QComboBox* bus_;
  QLineEdit* address_;
  QLabel* problem_;
  QLabel* verdict_;
  GaugeChoice choice_;
  GaugeChoice current_;
  I2cDevLink* ownLink_;
  std::optional<GaugeChoice> checkedChoice_;  // the bus and address of checked_
  BusCheck checked_;
};

}  // namespace kv
