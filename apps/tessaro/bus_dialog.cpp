// The "I2C bus" dialog.
#include "bus_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "formats/number_formats.h"
#include "smbus/bus_check.h"
#include "smbus/i2c_address.h"

namespace kv {

// Each `i2c-*` entry under the directory becomes `/dev/<entry>`, with the adapter's name read from
// `<entry>/name` and trimmed. A name file that cannot be opened leaves the adapter name empty.
QList<I2cBus> ListI2cBuses(const QString& sysfsClassDir) {
  QList<I2cBus> buses;
  const QDir dir(sysfsClassDir);
  for (const QString& name : dir.entryList({QStringLiteral("i2c-*")}, QDir::AllEntries | QDir::System)) {
    QFile file(dir.filePath(name + QStringLiteral("/name")));
    QString adapter;
    if (file.open(QIODevice::ReadOnly)) adapter = QString::fromUtf8(file.readAll()).trimmed();
    buses.append(I2cBus{QStringLiteral("/dev/") + name, adapter});
  }
  // Buses are sorted by the number after the last '-'. So `i2c-10` follows `i2c-2`, where a text
  // sort would put it first. A suffix that is not a number sorts as 0.
  auto number = [](const I2cBus& bus) { return bus.device.section(QLatin1Char('-'), -1).toInt(); };
  std::sort(buses.begin(), buses.end(), [&](const I2cBus& a, const I2cBus& b) { return number(a) < number(b); });
  return buses;
}

// `current_` and `ownLink_` are kept for `ShowCheck` and `ConfirmBus`, which decide from them
// whether the typed bus is the window's own.
BusDialog::BusDialog(const QList<I2cBus>& buses, const GaugeChoice& current, std::optional<std::uint8_t> address,
                     QWidget* parent, I2cDevLink* ownLink)
    : QDialog(parent), current_(current), ownLink_(ownLink) {
  setWindowTitle(QStringLiteral("I2C bus"));
  bus_ = new QComboBox(this);
  bus_->setObjectName(QStringLiteral("bus"));
  bus_->setEditable(true);  // a node that is not listed can still be typed
  bus_->setInsertPolicy(QComboBox::NoInsert);  // Enter on a typed node accepts it, as it stands
  for (const I2cBus& bus : buses) {
    // The item text may carry the adapter's name, but the item data always holds the bare device
    // path, which `Typed` maps back to.
    bus_->addItem(bus.adapter.isEmpty() ? bus.device : bus.device + QStringLiteral("  (") + bus.adapter + ')',
                  bus.device);
  }
  // Only an I2C current choice pre-fills the bus field. Otherwise the first listed bus shows.
  if (current.kind == GaugeChoice::Kind::I2c) bus_->setEditText(QString::fromStdString(current.path));
  address_ = new QLineEdit(this);
  address_->setObjectName(QStringLiteral("address"));
  // With no address given, the field shows `kSmartBatteryAddress7` in `HexCode` form.
  address_->setText(QString::fromStdString(HexCode(address.value_or(kSmartBatteryAddress7))));
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  auto* none = new QLabel(
      QStringLiteral("No i2c-dev buses were found: load the i2c-dev module and plug in the adapter, or type the "
                     "node."),
      this);
  none->setObjectName(QStringLiteral("noBuses"));
  none->setWordWrap(true);
  none->setVisible(buses.isEmpty());

  verdict_ = new QLabel(this);
  verdict_->setObjectName(QStringLiteral("verdict"));
  verdict_->setWordWrap(true);
  verdict_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* check = new QPushButton(QStringLiteral("Chec&k bus"), this);
  check->setObjectName(QStringLiteral("checkBus"));
  check->setToolTip(QStringLiteral("Reads the gauge only: what the bridge can send, and a read-only test"));
  connect(check, &QPushButton::clicked, this, &BusDialog::CheckBus);
  check->setAutoDefault(false);  // Enter is OK, not a check of the bus

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  // OK runs `Check` instead of accepting directly. An empty node, a bad address or a refused
  // unusable bus therefore keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &BusDialog::Check);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout(this);
  form->addRow(none);
  form->addRow(QStringLiteral("&Bus:"), bus_);
  form->addRow(QStringLiteral("7-bit &address:"), address_);
  form->addRow(problem_);
  form->addRow(check, verdict_);
  form->addRow(buttons);
}

std::optional<GaugeChoice> BusDialog::Typed() {
  // The listed entry's device, or what was typed.
  QString device = bus_->currentText().trimmed();
  // `findText` matches the whole item text. For example, "/dev/i2c-1  (adapter)" becomes its data
  // "/dev/i2c-1". Text that matches no item is used as typed.
  const int index = bus_->findText(device);
  if (index >= 0) device = bus_->itemData(index).toString();
  if (device.isEmpty()) {
    problem_->setText(QStringLiteral("Choose or type the bus's node, /dev/i2c-N."));
    return std::nullopt;
  }
  std::string why;
  const std::optional<std::uint8_t> address = ParseI2cAddress(address_->text().trimmed().toStdString(), &why);
  if (!address) {
    problem_->setText(QString::fromStdString(why));
    return std::nullopt;
  }
  // A valid entry clears any problem left from an earlier try.
  problem_->clear();
  return GaugeChoice{GaugeChoice::Kind::I2c, device.toStdString(), address};
}

// `choice_` is set only after `ConfirmBus` agrees, so `choice()` stays unchanged when the dialog
// is cancelled or the bus is refused.
void BusDialog::Check() {
  const std::optional<GaugeChoice> typed = Typed();
  if (!typed || !ConfirmBus(*typed)) return;
  choice_ = *typed;
  accept();
}

void BusDialog::CheckBus() {
  const std::optional<GaugeChoice> typed = Typed();
  if (!typed) return;
  ShowCheck(*typed);
}

void BusDialog::ShowCheck(const GaugeChoice& typed) {
  // The window's own bus at its own address: another open would find the window's own lock.
  const bool own = ownLink_ != nullptr && current_.kind == GaugeChoice::Kind::I2c && typed.path == current_.path &&
                   typed.address.value_or(kSmartBatteryAddress7) == ownLink_->address();
  if (own) {
    // Opening the bus again would hit the lock the window already holds, so this bus is checked
    // through the window's link.
    checked_ = kv::CheckBus(*ownLink_);
  } else {
    OpenFailure failure;
    std::unique_ptr<I2cDevLink> link = OpenI2cDevLink(typed.path, typed.address, &failure, LinuxI2cDevSystem());
    // When the open fails, `UnopenedBus` turns the failure into a verdict, so a failed open still
    // yields a verdict to show.
    checked_ = link ? kv::CheckBus(*link) : UnopenedBus(failure);
  }  // a bus opened for the check is let go at once
  // Records which typed choice `checked_` describes. `ConfirmBus` and `verdict()` compare against
  // it.
  checkedChoice_ = typed;
  verdict_->setText(QString::fromStdString(checked_.VerdictLine()));
  QStringList details;
  for (const std::string& line : checked_.lines) details.append(QString::fromStdString(line));
  verdict_->setToolTip(details.join(QLatin1Char('\n')));
}

bool BusDialog::ConfirmBus(const GaugeChoice& typed) {
  // The current bus is accepted on its path alone, at any address, and is not checked.
  if (current_.kind == GaugeChoice::Kind::I2c && current_.path == typed.path) return true;
  // The check is repeated only when the typed choice differs from the last one checked. A "Check
  // bus" followed by OK on the same entry therefore checks once.
  if (checkedChoice_ != typed) ShowCheck(typed);
  // Ok and Limited pass straight through. Any other verdict needs a Yes from the warning box,
  // which defaults to No.
  if (checked_.verdict == BusCheck::Verdict::Ok || checked_.verdict == BusCheck::Verdict::Limited) return true;
  const QString question =
      QStringLiteral("The bridge check says: %1\n\nUse %2 anyway?")
          .arg(QString::fromStdString(checked_.VerdictLine()), QString::fromStdString(typed.path));
  return QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

QString BusDialog::verdict() const {
  // Empty when nothing was checked, since an empty `checkedChoice_` differs from `choice_`. It is
  // also empty when the last check was of a different choice, such as the current bus accepted
  // without a check.
  if (checkedChoice_ != choice_) return {};
  return QString::fromStdString(checked_.VerdictLine());
}

}  // namespace kv
