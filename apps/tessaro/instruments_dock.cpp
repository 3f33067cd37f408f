// The "Instruments" dock.
#include "instruments_dock.h"

#include <algorithm>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "control/control_instance.h"
#include "elided_label.h"
#include "instruments/actual_boxes.h"
#include "instruments/load_settling.h"
#include "sim/simulated_gauge.h"
#include "station_run/measured_boxes.h"
#include "station_run/reference_check.h"

namespace kv {

namespace {

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// The serial and its space drop out when it is empty: vendor "V", model "M", driver "d" give "V M
// (d)".
QString WhoText(const instruments::Identity& who) {
  return FromStd(who.vendor + " " + who.model + (who.serial.empty() ? "" : " " + who.serial) + " (" + who.driver + ")");
}

QString Capitalised(std::string_view role) {
  QString text = QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size()));
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// A reading as the dock shows it: the records' unit, a temperature's in degrees ("25 \u00B0C").
QString ReadingText(instruments::Role role, double value) {
  const std::string unit(instruments::RoleUnit(role));
  // The degree sign is added only for thermometer roles, between the number and the unit.
  return FromStd(instruments::DecimalText(value)) + QLatin1Char(' ') +
         (instruments::IsThermometer(role) ? QStringLiteral("\u00B0") : QString()) + FromStd(unit);
}

}  // namespace

// Builds every row once; ShowWho later hides or shows them and fills their names, so the
// constructor only lays them out.
InstrumentsDock::InstrumentsDock(QWidget* parent, Hooks hooks) : QWidget(parent), hooks_(std::move(hooks)) {
  auto* layout = new QVBoxLayout(this);
  form_ = new QFormLayout;
  layout->addLayout(form_);
  // A row per role that fills actual value boxes; the sensors' own thermometers show only when given.
  for (const auto role : {instruments::Role::Voltage, instruments::Role::Temperature, instruments::Role::Temperature0,
                          instruments::Role::Temperature1, instruments::Role::Current}) {
    // One line each, the whole name on hover: the rows never run into each other.
    auto* who = new ElidedLabel(this);
    // The en dash stands for "no reading yet" here and wherever a reading is reset.
    auto* value = new QLabel(QStringLiteral("\u2013"), this);
    const QString name = Capitalised(instruments::RoleName(role));
    who->setObjectName(QStringLiteral("instrument") + name);
    value->setObjectName(QStringLiteral("reading") + name);
    auto* line = new QHBoxLayout;
    line->addWidget(who, 1);
    line->addWidget(value);
    QString label = name;
    // The label gets a space before its last character for these two roles, while the object names
    // keep the name unchanged.
    if (role == instruments::Role::Temperature0 || role == instruments::Role::Temperature1) label.insert(label.size() - 1, QLatin1Char(' '));
    form_->addRow(label, line);
    // formRow is the index of the row just added, so setRowVisible can find it; each row starts
    // out shown.
    rows_.push_back({role, who, value, form_->rowCount() - 1, true});
  }
  loadWho_ = new ElidedLabel(this);
  loadWho_->setObjectName(QStringLiteral("instrumentLoad"));
  loadState_ = new QLabel(QStringLiteral("\u2013"), this);
  loadState_->setObjectName(QStringLiteral("loadState"));
  loadState_->setToolTip(QStringLiteral("Whether this window last switched the load on or off"));
  auto* loadWhoLine = new QHBoxLayout;
  loadWhoLine->addWidget(loadWho_, 1);
  loadWhoLine->addWidget(loadState_);
  form_->addRow(QStringLiteral("Load"), loadWhoLine);
  loadCurrent_ = new QDoubleSpinBox(this);
  loadCurrent_->setObjectName(QStringLiteral("loadCurrent"));
  // Whole milliamperes between -30000 and 30000, in steps of 100, starting at -2000.
  loadCurrent_->setRange(-30000.0, 30000.0);
  loadCurrent_->setDecimals(0);
  loadCurrent_->setSingleStep(100.0);
  loadCurrent_->setSuffix(QStringLiteral(" mA"));
  loadCurrent_->setValue(-2000.0);
  loadOn_ = new QPushButton(QStringLiteral("Load on"), this);
  loadOn_->setObjectName(QStringLiteral("loadOn"));
  loadOff_ = new QPushButton(QStringLiteral("Load off"), this);
  loadOff_->setObjectName(QStringLiteral("loadOff"));
  // The load's setting, apart from the ammeter's "Current" row above; its switches on a line of
  // their own, so the dock's narrow default width shows them all.
  form_->addRow(QStringLiteral("Load current"), loadCurrent_);
  auto* loadSwitches = new QHBoxLayout;
  loadSwitches->addWidget(loadOn_);
  loadSwitches->addWidget(loadOff_);
  loadSwitches->addStretch(1);
  // An unlabelled row puts the two switches under the current box.
  form_->addRow(QString(), loadSwitches);
  read_ = new QPushButton(QStringLiteral("Read instruments"), this);
  read_->setObjectName(QStringLiteral("readInstruments"));
  use_ = new QPushButton(QStringLiteral("Use readings"), this);
  use_->setObjectName(QStringLiteral("useReadings"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(read_);
  buttons->addWidget(use_);
  layout->addLayout(buttons);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("instrumentsStatus"));
  status_->setWordWrap(true);
  // A long error wraps in the dock's width and never widens the dock.
  status_->setMinimumWidth(1);
  layout->addWidget(status_);
  layout->addStretch(1);
  connect(read_, &QPushButton::clicked, this, [this] { ReadAll(); });
  connect(use_, &QPushButton::clicked, this, [this] { UseReadings(); });
  connect(loadOn_, &QPushButton::clicked, this, [this] { SetLoad(loadCurrent_->value()); });
  connect(loadOff_, &QPushButton::clicked, this, [this] { SetLoad(0.0); });
  // With no bench yet, this shows only the Voltage, Current and Temperature rows, each as "none",
  // with the buttons disabled.
  ShowWho();
}

InstrumentsDock::~InstrumentsDock() = default;

void InstrumentsDock::Open(const std::vector<instruments::InstrumentChoice>& choices,
                           std::shared_ptr<SimulatedGauge> simulated) {
  // The old bench and the record of measured boxes are dropped first, so a failed open leaves no
  // bench and no box counts as measured.
  bench_.reset();
  filled_.clear();
  std::optional<instruments::BenchAccess> access;
  // For a simulated gauge the bench reads and sets the gauge's own bench values; an error from
  // setting the current is ignored.
  if (simulated) {
    access = instruments::BenchAccess{[simulated] { return simulated->bench(); },
                                      [simulated](double milliamperes) {
                                        std::string ignored;
                                        simulated->SetBench("current", instruments::DecimalText(milliamperes), &ignored);
                                      }};
  }
  auto bench = std::make_unique<instruments::BenchInstruments>();
  try {
    bench->Open(choices, access);
    // bench_ is set only after Open succeeds, and an empty Say clears an earlier error.
    bench_ = std::move(bench);
    Say({}, false);
  } catch (const instruments::InstrumentError& e) {
    Say(FromStd(e.what()), true);
  }
  ShowWho();
}

void InstrumentsDock::ShowWho() {
  // Voltage and Current always show; the thermometers are those the bench reads for Temperature,
  // or Temperature alone when there is no bench.
  std::vector<instruments::Role> shown = {instruments::Role::Voltage, instruments::Role::Current};
  const std::vector<instruments::Role> thermometers =
      bench_ ? bench_->ReadingsFor(instruments::Role::Temperature) : std::vector{instruments::Role::Temperature};
  shown.insert(shown.end(), thermometers.begin(), thermometers.end());
  for (Row& row : rows_) {
    row.shown = std::find(shown.begin(), shown.end(), row.role) != shown.end();
    form_->setRowVisible(row.formRow, row.shown);
    instruments::Meter* meter = bench_ ? bench_->MeterFor(row.role) : nullptr;
    row.who->setText(meter != nullptr ? WhoText(meter->Who()) : QStringLiteral("none"));
    row.value->setText(QStringLiteral("\u2013"));
  }
  instruments::Load* load = bench_ ? bench_->TheLoad() : nullptr;
  loadWho_->setText(load != nullptr ? WhoText(load->Who()) : QStringLiteral("none"));
  // The load state is a dash when a load exists and blank when none does; the load controls work
  // only with a load.
  ShowLoadState(load != nullptr ? QStringLiteral("\u2013") : QString());
  for (QWidget* w : std::initializer_list<QWidget*>{loadCurrent_, loadOn_, loadOff_}) w->setEnabled(load != nullptr);
  read_->setEnabled(bench_ != nullptr);
  use_->setEnabled(bench_ != nullptr);
}

void InstrumentsDock::ShowLoadState(const QString& state) {
  loadState_->setText(state);
  // "on, ..." and "may be on" show in bold red, while "off" and a dash stay plain.
  loadState_->setStyleSheet(state.startsWith(QStringLiteral("on")) || state == QStringLiteral("may be on")
                                ? QStringLiteral("color: #b00020; font-weight: bold;")
                                : QString());
}

void InstrumentsDock::Say(const QString& text, bool problem) {
  status_->setText(text);
  status_->setStyleSheet(problem ? QStringLiteral("color: #b00020;") : QString());
  // An empty text clears the status without reaching the note hook.
  if (!text.isEmpty() && hooks_.note) hooks_.note(text);
}

void InstrumentsDock::ReadAll() {
  if (!bench_) return;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // Each shown row with a meter is read in turn; a failure puts a dash in that row and moves on,
  // and the status keeps the last error.
  for (const Row& row : rows_) {
    instruments::Meter* meter = row.shown ? bench_->MeterFor(row.role) : nullptr;
    if (meter == nullptr) continue;
    try {
      const instruments::Reading reading = meter->Read();
      row.value->setText(ReadingText(row.role, reading.value));
    } catch (const instruments::InstrumentError& e) {
      row.value->setText(QStringLiteral("\u2013"));
      Say(FromStd(e.what()), true);
    }
  }
  QApplication::restoreOverrideCursor();
}

// Every meter is read before any box changes: a failure leaves all the boxes as they were, except
// a reading too long for its box, which empties its role's boxes as a failed measurement does.
// The register of references is asked at the calibration's click (CalibrationRefusal).
void InstrumentsDock::UseReadings() {
  ControlInstance* control = hooks_.control ? hooks_.control() : nullptr;
  // Needs both a bench and a loaded control; otherwise the click does nothing.
  if (!bench_ || control == nullptr) return;
  std::vector<station_run::BoxReading> fills;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  QString problem;
  for (const Row& row : rows_) {
    instruments::Meter* meter = row.shown ? bench_->MeterFor(row.role) : nullptr;
    if (meter == nullptr) continue;
    try {
      station_run::Taken taken = station_run::TakeReading(*meter, row.role, *control);
      row.value->setText(ReadingText(row.role, taken.reading.value));
      // A failed measurement empties its role's boxes and forgets them in filled_, so they no
      // longer count as measured, then stops the loop.
      if (!taken.failure.empty()) {
        station_run::EmptyBoxes(*control, row.role, [this](std::string_view box, const station_run::BoxReading*) {
          if (const auto found = filled_.find(box); found != filled_.end()) filled_.erase(found);
        });
        problem = FromStd("Readings not used: " + taken.failure + ".");
        break;
      }
      fills.push_back(std::move(taken.reading));
    } catch (const instruments::InstrumentError& e) {
      problem = FromStd("Readings not used: " + std::string(e.what()) + ".");
      break;
    }
  }
  QApplication::restoreOverrideCursor();
  if (!problem.isEmpty()) {
    Say(problem, true);
    return;
  }
  QStringList used;
  // Boxes fill only once every meter has read; each box filled records its text, source and
  // instrument for CalibrationRefusal and Sources.
  for (const station_run::BoxReading& fill : fills) {
    station_run::FillBoxes(*control, fill, [this, &fill](std::string_view box, const station_run::BoxReading*) {
      filled_.insert_or_assign(std::string(box), Filled{fill.text, "measured " + fill.source, *fill.who});
    });
    // The source is cut at " driver=": "dmm driver=x" gives "dmm", and a source without it stays
    // whole.
    used << FromStd(fill.source.substr(0, fill.source.find(" driver=")));
  }
  Say(QStringLiteral("Measured: ") + used.join(QStringLiteral(", ")), false);
}

std::string InstrumentsDock::CalibrationRefusal(std::string_view button) const {
  ControlInstance* control = hooks_.control ? hooks_.control() : nullptr;
  // With no control or no measured box there is nothing to check, and so no refusal.
  if (control == nullptr || filled_.empty()) return {};
  std::vector<records::Reference> references;
  try {
    if (hooks_.register_) references = hooks_.register_();
  } catch (const std::exception& e) {
    return "calibration refused: the register of references cannot be read: " + std::string(e.what());
  }
  return station_run::ReferenceRefusal(
      button, *control,
      [this, control](std::string_view box) -> const instruments::Identity* {
        const auto found = filled_.find(box);
        const Control* c = control->FindControl(box);
        // A box counts as measured only while its text still equals the text filled in; a typed
        // edit makes it count as typed.
        return found != filled_.end() && c != nullptr && c->text == found->second.text ? &found->second.who : nullptr;
      },
      references);
}

void InstrumentsDock::SetLoad(double milliamperes) {
  if (!bench_ || bench_->TheLoad() == nullptr) return;
  QElapsedTimer elapsed;
  elapsed.start();
  // The clock is seconds since this call; the wait sleeps, then runs events other than user input,
  // so the window repaints while clicks wait.
  const instruments::RunTime time{[&elapsed] { return static_cast<double>(elapsed.elapsed()) / 1000.0; },
                                  [](double seconds) {
                                    QThread::msleep(static_cast<unsigned long>(seconds * 1000.0));
                                    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                                  }};
  QApplication::setOverrideCursor(Qt::BusyCursor);
  try {
    const double readBack = instruments::SetAndSettle(*bench_->TheLoad(), milliamperes, instruments::Settling{}, time);
    // LoadSettled gets 0 for "off", otherwise the current the load read back.
    bench_->LoadSettled(milliamperes == 0.0 ? 0.0 : readBack);
    ShowLoadState(milliamperes == 0.0 ? QStringLiteral("off")
                                      : FromStd("on, " + instruments::DecimalText(readBack) + " mA"));
    Say(milliamperes == 0.0 ? QStringLiteral("Load off.")
                            : FromStd("Load at " + instruments::DecimalText(readBack) + " mA."),
        false);
  } catch (const instruments::InstrumentError& e) {
    // After an error the load is switched off; a non-empty result means that also failed, and the
    // state reads "may be on".
    const std::string stillOn = bench_->SwitchLoadOff();
    ShowLoadState(stillOn.empty() ? QStringLiteral("off") : QStringLiteral("may be on"));
    Say(FromStd(stillOn.empty() ? std::string(e.what())
                                : std::string(e.what()) + ". The load may still be on: it could not be switched off (" +
                                      stillOn + "). Switch it off at the instrument before the pack is touched."),
        true);
  }
  QApplication::restoreOverrideCursor();
}

std::vector<std::pair<std::string, std::string>> InstrumentsDock::Sources() const {
  std::vector<std::pair<std::string, std::string>> sources;
  ControlInstance* control = hooks_.control ? hooks_.control() : nullptr;
  // One entry per box of these three roles, "typed" unless the box still holds the text filled in
  // from a reading.
  for (const auto role : {instruments::Role::Voltage, instruments::Role::Temperature, instruments::Role::Current}) {
    for (const auto box : instruments::BoxesOf(role)) {
      const auto found = filled_.find(box);
      const Control* c = control != nullptr ? control->FindControl(box) : nullptr;
      const bool measured = found != filled_.end() && c != nullptr && c->text == found->second.text;
      sources.emplace_back(std::string(box), measured ? found->second.source : "typed");
    }
  }
  return sources;
}

}  // namespace kv
