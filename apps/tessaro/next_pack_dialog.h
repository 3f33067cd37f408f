// The Next pack dialog: asks for the next pack's DUT. A barcode scanner types it and presses
// Enter, which accepts; the last DUT stands selected, so a scan replaces it.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace kv {

class NextPackDialog : public QDialog {
 public:
  NextPackDialog(const QString& lastDut, QWidget* parent);
  // The DUT typed, without surrounding blanks.
  QString dut() const;

 private:
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace kv
