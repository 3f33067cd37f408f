// The "Bench" panel.
#include "bench_panel.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "sim/simulated_gauge.h"

namespace kv {

namespace {

struct BenchRow {
  std::string_view key;
  const char* label;
  const char* suffix;
  double minimum, maximum, step;
  int decimals;
  double Bench::*value;
};

// key, label, unit, range, step, decimals
const BenchRow kRows[] = {
    {"current", "Current", " mA", -30000.0, 30000.0, 100.0, 0, &Bench::current},
    {"cellVoltage", "Cell voltage", " mV", 0.0, 6000.0, 10.0, 0, &Bench::cellVoltage},
    {"internalTemperature", "Internal temperature", " \u00B0C", -40.0, 125.0, 0.5, 1, &Bench::internalTemperature},
    {"externalTemperature", "External temperature", " \u00B0C", -40.0, 125.0, 0.5, 1, &Bench::externalTemperature},
};

const char* const kSimulatedNote = "What the simulated gauge's bench holds; a change applies at once.";
const char* const kHardwareNote = "A real gauge is connected: its bench is the real one.";

}  // namespace

BenchPanel::BenchPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  for (const BenchRow& row : kRows) {
    auto* box = new QDoubleSpinBox(this);
    box->setObjectName(QString::fromUtf8(row.key.data(), static_cast<qsizetype>(row.key.size())));
    box->setRange(row.minimum, row.maximum);
    box->setSingleStep(row.step);
    box->setDecimals(row.decimals);
    box->setSuffix(QString::fromUtf8(row.suffix));
    box->setKeyboardTracking(false);  // a typed value applies when complete, not digit by digit
    form->addRow(QString::fromUtf8(row.label), box);
    fields_.push_back(Field{row.key, box});
  }
  for (const Field& field : fields_) {
    connect(field.box, &QDoubleSpinBox::valueChanged, this, [this, field] { Changed(field); });
  }
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  layout->addWidget(note_);
  layout->addStretch(1);
  SetGauge(nullptr);
}

void BenchPanel::SetGauge(std::shared_ptr<SimulatedGauge> gauge) {
  gauge_ = std::move(gauge);
  setEnabled(gauge_ != nullptr);
  note_->setText(QString::fromUtf8(gauge_ ? kSimulatedNote : kHardwareNote));
  if (!gauge_) return;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const QSignalBlocker block(fields_[i].box);
    fields_[i].box->setValue(gauge_->bench().*kRows[i].value);
  }
}

void BenchPanel::Changed(const Field& field) {
  if (!gauge_) return;
  std::string error;
  const QString text = QString::number(field.box->value(), 'f', field.box->decimals());
  if (gauge_->SetBench(field.key, text.toStdString(), &error)) {
    note_->setText(QString::fromUtf8(kSimulatedNote));
  } else {
    note_->setText(QString::fromStdString(error));
  }
}

}  // namespace kv
