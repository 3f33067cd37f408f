// The Next pack dialog: asks for the next pack's DUT. A barcode scanner types it and presses
// Enter, which starts. The field opens empty, the last DUT shown beside it: an Enter without a
// scan starts nothing, and the same DUT again is asked about ("Same pack again?", No by default).
// A DUT that breaks the front ends' rule for names (a control character, too long) cannot start,
// and says why.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kv {

class NextPackDialog : public QDialog {
 public:
  NextPackDialog(const QString& lastDut, QWidget* parent);
  // The DUT typed, without surrounding blanks.
  QString dut() const;
  void accept() override;

 private:
  QString lastDut_;
  QLineEdit* edit_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace kv
