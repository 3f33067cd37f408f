// The window's status line.
#include "status_line.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

#include "elided_label.h"

namespace kv {

namespace {

constexpr int kProgressSteps = 1000;
constexpr int kProgressWidth = 120;
constexpr int kMessageLeast = 320;  // room for "Measured: voltage 4000 mV, current -2000 mA" and the like

}  // namespace

StatusLine::StatusLine(QStatusBar* bar, QWidget* owner) {
  state_ = new ElidedLabel(owner);
  progress_ = new QProgressBar(owner);
  dut_ = new ElidedLabel(owner);
  dut_->setObjectName(QStringLiteral("dutStatus"));
  adapter_ = new ElidedLabel(owner);
  transfers_ = new QLabel(owner);
  error_ = new ElidedLabel(owner);
  state_->setObjectName(QStringLiteral("stateStatus"));
  progress_->setObjectName(QStringLiteral("operationProgress"));
  progress_->setRange(0, kProgressSteps);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(kProgressWidth);
  adapter_->setObjectName(QStringLiteral("adapterStatus"));
  transfers_->setObjectName(QStringLiteral("transfersStatus"));
  error_->setObjectName(QStringLiteral("errorStatus"));
  // The window's notes ("Measured: …", a close that waits, a warning) are the bar's messages; the
  // bar would draw them only in what the permanent widgets leave, often nothing. They show in a
  // permanent label of their own instead, the first and widest part of the bar, whose text
  // follows the bar's message (and goes when it times out).
  auto* messages = new ElidedLabel(owner);
  messages->setObjectName(QStringLiteral("messageArea"));
  messages->setMinimumWidth(kMessageLeast);
  bar->addPermanentWidget(messages, 2);
  QObject::connect(bar, &QStatusBar::messageChanged, messages, [messages](const QString& text) {
    messages->setText(text);
    messages->setToolTip(text);
  });
  bar->addPermanentWidget(state_, 1);
  bar->addPermanentWidget(progress_);
  bar->addPermanentWidget(dut_);
  bar->addPermanentWidget(adapter_, 1);
  bar->addPermanentWidget(transfers_);
  bar->addPermanentWidget(error_, 1);
  records_ = new QLabel(QStringLiteral("Records: off"), owner);
  records_->setObjectName(QStringLiteral("recordsStatus"));
  bar->addPermanentWidget(records_);
  drift_ = new QLabel(owner);
  drift_->setObjectName(QStringLiteral("driftStatus"));
  drift_->setStyleSheet(QStringLiteral("color: #b00; font-weight: bold"));
  drift_->hide();
  bar->addPermanentWidget(drift_);
}

void StatusLine::Show(const View& view) {
  state_->setText(view.state);
  dut_->setText(view.dut.isEmpty() ? QStringLiteral("DUT: none") : QStringLiteral("DUT: ") + view.dut);
  if (view.running) {
    if (view.progress) progress_->setValue(static_cast<int>(std::min(1.0, *view.progress) * kProgressSteps));
    progress_->setVisible(true);
  } else {
    progress_->setVisible(false);
  }
  adapter_->setText(view.adapter);
  transfers_->setText(QStringLiteral("Transfers: %1").arg(view.transfers));
  error_->setText(view.error);
}

void StatusLine::SetRecordsOn(const QString& path) {
  records_->setText(QStringLiteral("Records: on"));
  records_->setToolTip(path);
}

bool StatusLine::SetRecordsFailed(const QString& why) {
  if (records_->text().startsWith(QStringLiteral("Records failed"))) return false;
  records_->setText(QStringLiteral("Records failed: calibration is off"));
  records_->setToolTip(why);
  return true;
}

void StatusLine::ShowDrift(const QString& rules) {
  drift_->setText(QStringLiteral("Drift: check the bench"));
  drift_->setToolTip(rules);
  drift_->show();
}

}  // namespace kv
