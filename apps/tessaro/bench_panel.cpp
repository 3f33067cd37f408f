// The "Bench" panel.
#include "bench_panel.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "sim/simulated_gauge.h"

namespace kv {

namespace {

// One row of the bench form, holding the spin box's settings plus `value`, which reads that row's
// number out of a `Bench`. Only `SetGauge` calls `value`. The rows of `kRows` are matched to
// `fields_` by position, so the order of `kRows` also sets the order of the form.
struct BenchRow {
  std::string_view key;
  const char* label;
  const char* suffix;
  double minimum, maximum, step;
  int decimals;
  double (*value)(const Bench&);
};

// Every [bench] key of the scenario format: key, label, unit, range, step, decimals, value.
const BenchRow kRows[] = {
    {"current", "C&urrent", " mA", -30000.0, 30000.0, 100.0, 0, [](const Bench& b) { return b.current; }},
    {"cellVoltage", "Cell voltage", " mV", 0.0, 6000.0, 10.0, 0, [](const Bench& b) { return b.cellVoltage; }},
    {"internalTemperature", "Internal temperature", " \u00B0C", -40.0, 125.0, 0.5, 1,
     [](const Bench& b) { return b.internalTemperature; }},
    {"externalTemperature", "External temperature", " \u00B0C", -40.0, 125.0, 0.5, 1,
     [](const Bench& b) { return b.externalTemperature; }},
    {"senseGain", "Sense gain", "", 0.0001, 100.0, 0.01, 4, [](const Bench& b) { return b.senseGain; }},
    {"voltageError", "Voltage error", " mV", -1000.0, 1000.0, 1.0, 0, [](const Bench& b) { return b.voltageError; }},
    {"internalError", "Internal temperature error", " K", -50.0, 50.0, 0.5, 1,
     [](const Bench& b) { return b.internalError; }},
    {"externalError", "External temperature error", " K", -50.0, 50.0, 0.5, 1,
     [](const Bench& b) { return b.externalError; }},
    {"rsoc", "Relative state of charge", "", -32768.0, 65535.0, 1.0, 0,
     [](const Bench& b) { return static_cast<double>(b.rsoc); }},
    {"ccOffsetRaw", "CC offset (raw)", "", -32768.0, 32767.0, 1.0, 0,
     [](const Bench& b) { return static_cast<double>(b.ccOffsetRaw); }},
    {"boardRaw", "Board offset (raw)", "", -32768.0, 32767.0, 1.0, 0, [](const Bench& b) { return b.boardRaw; }},
};

// Shown while a gauge is set and again after each change it accepts. `Changed` replaces it with
// the gauge's error text when `SetBench` refuses a value.
const char* const kSimulatedNote = "What the simulated gauge's bench holds; a change applies at once.";
const char* const kHardwareNote = "A real gauge is connected: its bench is the real one.";

}  // namespace

// The boxes are built in `kRows` order, so `fields_[i]` belongs to `kRows[i]`. `SetGauge` depends
// on that pairing when it fills each box.
BenchPanel::BenchPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  for (const BenchRow& row : kRows) {
    auto* box = new QDoubleSpinBox(this);
    // Each box is named after its bench key.
    box->setObjectName(QString::fromUtf8(row.key.data(), static_cast<qsizetype>(row.key.size())));
    box->setRange(row.minimum, row.maximum);
    box->setSingleStep(row.step);
    box->setDecimals(row.decimals);
    box->setSuffix(QString::fromUtf8(row.suffix));
    box->setKeyboardTracking(false);  // a typed value applies when complete, not digit by digit
    form->addRow(QString::fromUtf8(row.label), box);
    // `key` views the string literal in `kRows`, which lives as long as the program, so the view
    // never dangles.
    fields_.push_back(Field{row.key, box});
  }
  for (const Field& field : fields_) {
    // The lambda captures a copy of `Field`, so the handler does not depend on where `fields_`
    // keeps its elements.
    connect(field.box, &QDoubleSpinBox::valueChanged, this, [this, field] { Changed(field); });
  }
  // The scenario's two switches of the gauge itself.
  sealed_ = new QCheckBox(QStringLiteral("Sealed (data-flash writes not stored)"), this);
  sealed_->setObjectName(QStringLiteral("sealed"));
  absent_ = new QCheckBox(QStringLiteral("Absent (answers nothing)"), this);
  absent_->setObjectName(QStringLiteral("absent"));
  // With no gauge the whole panel is disabled. The null check only guards against a toggle
  // arriving anyway.
  connect(sealed_, &QCheckBox::toggled, this, [this](bool on) {
    if (gauge_) gauge_->SetSealed(on);
  });
  connect(absent_, &QCheckBox::toggled, this, [this](bool on) {
    if (gauge_) gauge_->SetAbsent(on);
  });
  layout->addWidget(sealed_);
  layout->addWidget(absent_);
  // The two offset calibrations want no current through the sense resistor.
  auto* loadOff = new QPushButton(QStringLiteral("Load &off"), this);
  loadOff->setObjectName(QStringLiteral("loadOff"));
  // Zeroes the first row, which is "current" in `kRows`. Through `valueChanged` the gauge receives
  // "0". A box that already reads 0 emits nothing, so no change is sent.
  connect(loadOff, &QPushButton::clicked, this, [this] { fields_.front().box->setValue(0.0); });
  layout->addWidget(loadOff);
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  layout->addWidget(note_);
  layout->addStretch(1);
  // The panel starts with no gauge: it is disabled and shows the hardware note.
  SetGauge(nullptr);
}

void BenchPanel::SetGauge(std::shared_ptr<SimulatedGauge> gauge) {
  gauge_ = std::move(gauge);
  // Disabling the panel also disables the two checkboxes and the Load off button.
  setEnabled(gauge_ != nullptr);
  note_->setText(QString::fromUtf8(gauge_ ? kSimulatedNote : kHardwareNote));
  // With a null gauge, the boxes keep whatever values they last showed.
  if (!gauge_) return;
  // The blockers stop the refresh from emitting `toggled` or `valueChanged`. Without them, the
  // gauge's own values would be written straight back into it through `SetSealed`, `SetAbsent` and
  // `Changed`.
  const QSignalBlocker blockSealed(sealed_);
  const QSignalBlocker blockAbsent(absent_);
  sealed_->setChecked(gauge_->scenario().faults.sealed);
  absent_->setChecked(gauge_->scenario().faults.absent);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const QSignalBlocker block(fields_[i].box);
    // An integer field such as `rsoc` reaches the box as a double through its row's `value`
    // accessor.
    fields_[i].box->setValue(kRows[i].value(gauge_->bench()));
  }
}

// Sends the changed box to the gauge as text under the field's bench key.
void BenchPanel::Changed(const Field& field) {
  if (!gauge_) return;
  std::string error;
  // The value is formatted with the box's own decimals and a '.' point, whatever the display
  // locale. For example, internal temperature 25.5 with 1 decimal gives "25.5", and current 100
  // with 0 decimals gives "100".
  const QString text = QString::number(field.box->value(), 'f', field.box->decimals());
  if (gauge_->SetBench(field.key, text.toStdString(), &error)) {
    note_->setText(QString::fromUtf8(kSimulatedNote));
  } else {
    // The error stays in the note until a later change is accepted or `SetGauge` runs again.
    note_->setText(QString::fromStdString(error));
  }
}

}  // namespace kv
