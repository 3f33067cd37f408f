// The Next pack dialog.
#include "next_pack_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "run_names.h"

namespace kv {

NextPackDialog::NextPackDialog(const QString& lastDut, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("nextPackDialog"));
  setWindowTitle(QStringLiteral("Next pack"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Scan or type the next pack's DUT. The current record is closed,\n"
                                              "the panel's done marks and values are cleared and start-up runs."),
                               this));
  auto* form = new QFormLayout;
  edit_ = new QLineEdit(lastDut, this);
  edit_->setObjectName(QStringLiteral("dutEdit"));
  edit_->selectAll();
  form->addRow(QStringLiteral("&DUT:"), edit_);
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
    const std::string problem = RunNameProblem(dut().toStdString());
    ok_->setEnabled(problem.empty());
    problem_->setText(problem.empty() || dut().isEmpty() ? QString()
                                                         : QStringLiteral("The DUT is not taken: ") +
                                                               QString::fromStdString(problem) + QLatin1Char('.'));
  };
  connect(edit_, &QLineEdit::textChanged, this, check);
  check();
}

QString NextPackDialog::dut() const { return edit_->text().trimmed(); }

}  // namespace kv
