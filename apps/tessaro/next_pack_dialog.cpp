// The Next pack dialog.
#include "next_pack_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "run_names.h"

namespace kv {

// The last DUT is trimmed once here, as dut() trims the field, so the same-pack test in accept()
// compares like with like; a blank last DUT shows as "none" and never raises that question.
NextPackDialog::NextPackDialog(const QString& lastDut, QWidget* parent) : QDialog(parent), lastDut_(lastDut.trimmed()) {
  setObjectName(QStringLiteral("nextPackDialog"));
  setWindowTitle(QStringLiteral("Next pack"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Scan or type the next pack's DUT. The current record is closed, the panel's\n"
                                              "done marks and measured values are cleared, the actual values and ticks\n"
                                              "go back to the panel's defaults and start-up runs."),
                               this));
  auto* form = new QFormLayout;
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("dutEdit"));
  // The field takes four times the name limit rather than the limit itself, so an overlong scan is
  // not silently cut down to a valid name but reaches RunNameProblem and gets its reason shown.
  edit_->setMaxLength(4 * static_cast<int>(kMaxRunNameCharacters));  // an overlong scan still says why
  form->addRow(QStringLiteral("&DUT:"), edit_);
  // The last DUT stands beside the field, never in it: a scan is what names the pack.
  auto* last = new QLabel(lastDut_.isEmpty() ? QStringLiteral("none") : lastDut_, this);
  last->setObjectName(QStringLiteral("lastDut"));
  last->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(QStringLiteral("Last DUT:"), last);
  layout->addLayout(form);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("dutProblem"));
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText(QStringLiteral("&Start"));
  ok_->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A pack is always named, by a name the records take: no start without one. An empty field
  // needs no words.
  auto check = [this] {
    // Start is on only while RunNameProblem finds nothing; the label stays blank for an empty
    // field whatever RunNameProblem says of it, so the dialog opens without a complaint.
    const std::string problem = RunNameProblem(dut().toStdString());
    ok_->setEnabled(problem.empty());
    problem_->setText(problem.empty() || dut().isEmpty() ? QString()
                                                         : QStringLiteral("The DUT is not taken: ") +
                                                               QString::fromStdString(problem) + QLatin1Char('.'));
  };
  connect(edit_, &QLineEdit::textChanged, this, check);
  // Run once before any typing so Start and the label already match the empty field.
  check();
}

QString NextPackDialog::dut() const { return edit_->text().trimmed(); }

void NextPackDialog::accept() {
  // Enter reaches accept() even where the Start button is off.
  if (!RunNameProblem(dut().toStdString()).empty()) return;
  // Both sides are trimmed, so " P7 " matches a last DUT of "P7"; the test is case-sensitive, so
  // "p7" does not.
  if (!lastDut_.isEmpty() && dut() == lastDut_) {
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Same pack again?\n\n%1 was the last pack's DUT too: its calibration gets a second "
                                   "record.")
                        .arg(lastDut_),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("samePackBox"));
    // No is the default so that a scanner's trailing Enter on this question declines rather than
    // starting a second record of the same pack.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
      // On No the dialog stays open with the text selected, so the next scan replaces it.
      edit_->selectAll();
      edit_->setFocus();
      return;
    }
  }
  QDialog::accept();
}

}  // namespace kv
