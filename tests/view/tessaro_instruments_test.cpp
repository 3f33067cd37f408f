// The Instruments dock on the simulated gauge, in virtual time: the readings it fills in, the
// load it sets, the source each record entry keeps, and the register's refusal.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "adapter/open_adapter.h"
#include "control/panel.h"
#include "instruments_dock.h"
#include "log_dock.h"
#include "main_window.h"
#include "platform/virtual_clock.h"
#include "qt_test_support.h"
#include "records/model/record_store.h"
#include "records/station/reference_register.h"
#include "records/backend/open_record_store.h"
#include "sim/simulated_gauge.h"

namespace kv {
namespace {

class TessaroInstruments : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    std::string error;
    std::optional<Adapter> adapter = OpenAdapter({}, &error);
    ASSERT_TRUE(adapter) << error;
    gauge_ = adapter->simulated;
    HostOptions options;
    options.pluginDir = TestAppDir() + QStringLiteral("/plugins");
    options.clock = &clock_;
    options.timer = &clock_;
    options.seconds = [this] { return clock_.Elapsed(); };
    options.records.enabled = true;
    options.records.path = Path();
    options.records.meta = {"PK-9", "bench-1", "ann", "sim", "test"};
    window_ = std::make_unique<MainWindow>(std::move(options), GaugeChoice{}, std::move(*adapter));
    ASSERT_TRUE(window_->loadError().isEmpty()) << window_->loadError().toStdString();
    window_->show();
    QCoreApplication::processEvents();  // start-up
    window_->UpdateStatus();
  }
  void TearDown() override { window_.reset(); }

  std::string Path() const { return dir_.filePath(QStringLiteral("records.sqlite")).toStdString(); }
  ControlInstance& control() { return window_->hosted()->control(); }
  const std::string& Text(std::string_view box) { return control().FindControl(box)->text; }
  QString Label(const char* name) { return window_->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
  void ClickButton(const char* name) {
    auto* button = window_->hosted()->view()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
    QCoreApplication::processEvents();
    window_->UpdateStatus();
  }
  std::vector<std::string> Sources() {
    window_->close();
    std::vector<std::string> sources;
    auto store = records::OpenRecordStore(Path(), records::OpenMode::Existing);
    const auto record = store->Load(store->List({}).front().id);
    for (const auto& entry : record->entries) {
      for (const auto& input : entry.inputs) {
        if (input.name.rfind("source ", 0) == 0) sources.push_back(input.value.substr(0, input.value.find(" driver=")));
      }
    }
    return sources;
  }

  QTemporaryDir dir_;
  VirtualClock clock_;
  std::shared_ptr<SimulatedGauge> gauge_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(TessaroInstruments, UseReadingsFillsTheBoxesAndTheRecordKeepsWhereEachCameFrom) {
  MessageBoxCloser boxes;
  EXPECT_EQ(Label("instrumentVoltage"), QStringLiteral("kv61730cal simulated voltage sim-voltage (sim)"));
  window_->instruments()->SetLoad(-1500.0);
  EXPECT_EQ(gauge_->bench().current, -1500.0);
  window_->instruments()->UseReadings();
  EXPECT_EQ(Text(ctl::kActualVoltage), "4000");
  EXPECT_EQ(Text(ctl::kActualTemp0), "25.0");
  EXPECT_EQ(Text(ctl::kActualTemp1), "25.0");
  EXPECT_EQ(Text(ctl::kActualCurrent), "-1500");
  EXPECT_EQ(Label("readingCurrent"), QStringLiteral("-1500 mA"));
  EXPECT_EQ(Label("readingTemperature"), QStringLiteral("25 \u00B0C"));
  control().ClickTab(1);
  ClickButton("btnPackCurrent");
  ASSERT_TRUE(control().FindControl(ctl::kDonePack)->visible);
  EXPECT_EQ(window_->log()->lines().back().values,
            QStringLiteral("current -1500 mA measured (sim kv61730cal simulated current sim-current)"));
  // The operator types over the measured value: the next entry and its log line say it was typed.
  control().TypeText(ctl::kActualCurrent, "-1490");
  ClickButton("btnPackCurrent");
  EXPECT_EQ(window_->log()->lines().back().values, QStringLiteral("current -1490 mA typed"));
  window_->instruments()->SetLoad(0.0);
  EXPECT_EQ(gauge_->bench().current, 0.0);
  EXPECT_EQ(Sources(), (std::vector<std::string>{"measured current -1500 mA", "typed"}));
}

// Next pack starts from the panel's defaults: a reading the last pack used is no source of the
// next pack's values, even where a box's default reads the same ("-2000" mA).
TEST_F(TessaroInstruments, NextPackForgetsTheReadingsTheLastPackUsed) {
  MessageBoxCloser boxes;
  window_->instruments()->SetLoad(-2000.0);
  window_->instruments()->UseReadings();
  ASSERT_EQ(Text(ctl::kActualCurrent), "-2000");
  ASSERT_TRUE(window_->StartNextPack(QStringLiteral("PK-2")));
  ASSERT_EQ(Text(ctl::kActualCurrent), "-2000");
  for (const auto& [box, source] : window_->instruments()->Sources()) EXPECT_EQ(source, "typed") << box;
}

// The voltage and temperature calibration's log line names the boxes it takes (the checked ones),
// each measured or typed as its record entry keeps it.
TEST_F(TessaroInstruments, TheLogSaysWhichValuesWereMeasuredAndWhichTyped) {
  MessageBoxCloser boxes;
  window_->instruments()->UseReadings();
  control().ClickTab(0);
  ASSERT_TRUE(control().SetCheck(ctl::kChkVoltage, 1));
  ASSERT_TRUE(control().SetCheck(ctl::kChkTemp1, 1));
  control().TypeText(ctl::kActualTemp1, "25.5");
  ClickButton("btnCalibrate");
  EXPECT_EQ(window_->log()->lines().back().operation, QStringLiteral("voltage/temperature"));
  EXPECT_EQ(window_->log()->lines().back().values,
            QStringLiteral("voltage 4000 mV measured (sim kv61730cal simulated voltage sim-voltage); temperature 1 25.5 C typed"));
}

// A thermometer per sensor: the dock shows one row per sensor instead of the shared thermometer's,
// and each sensor's box gets its own thermometer's reading.
TEST_F(TessaroInstruments, AThermometerPerSensorHasARowAndFillsItsOwnBox) {
  ASSERT_TRUE(gauge_->SetBench("externalTemperature", "30", nullptr));
  std::vector<instruments::InstrumentChoice> choices;
  for (const char* choice : {"temperature0=sim", "temperature1=sim:error=0.5"}) {
    choices.push_back(*instruments::ParseInstrumentChoice(choice).choice);
  }
  window_->instruments()->Open(choices, gauge_);
  auto hidden = [this](const char* name) { return window_->findChild<QLabel*>(QString::fromLatin1(name))->isHidden(); };
  EXPECT_TRUE(hidden("instrumentTemperature"));
  EXPECT_FALSE(hidden("instrumentTemperature0"));
  EXPECT_FALSE(hidden("instrumentTemperature1"));
  EXPECT_EQ(Label("instrumentTemperature1"), QStringLiteral("kv61730cal simulated temperature1 sim-temperature1 (sim)"));
  window_->instruments()->UseReadings();
  EXPECT_EQ(Text(ctl::kActualTemp0), "25.0");
  EXPECT_EQ(Text(ctl::kActualTemp1), "30.5");
  // Back to one thermometer for both: its row again, the sensors' rows gone.
  window_->instruments()->Open({}, gauge_);
  EXPECT_FALSE(hidden("instrumentTemperature"));
  EXPECT_TRUE(hidden("instrumentTemperature0"));
}

// The register is asked at the calibration's click, as nbcal asks it: the readings go into the
// boxes, and a calibration that uses one measured by an unregistered reference never starts. A
// value typed over it is the operator's and goes ahead.
TEST_F(TessaroInstruments, TheRegisterRefusesACalibrationFromAnUnregisteredReferenceAtItsClick) {
  MessageBoxCloser boxes;
  records::AddReference(Path(), {"sim-voltage", "2999-12-31", std::nullopt, ""});
  window_->instruments()->SetLoad(-1500.0);
  window_->instruments()->UseReadings();
  EXPECT_EQ(Text(ctl::kActualCurrent), "-1500");
  control().ClickTab(1);
  ClickButton("btnPackCurrent");
  EXPECT_FALSE(control().FindControl(ctl::kDonePack)->visible);
  EXPECT_EQ(window_->log()->lines().back().result, QStringLiteral("refused"));
  EXPECT_EQ(window_->log()->lines().back().message.toStdString(),
            "calibration refused: the reference kv61730cal simulated current sim-current (sim) is not in the "
            "station's register of references; txtActualCurrent was measured with it");
  // With the mouse, as the operator clicks: the press is refused and its release starts nothing.
  const std::size_t logged = window_->log()->lines().size();
  QTest::mouseClick(window_->hosted()->view()->findChild<QAbstractButton*>(QStringLiteral("btnPackCurrent")),
                    Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(control().FindControl(ctl::kDonePack)->visible);
  ASSERT_EQ(window_->log()->lines().size(), logged + 1);
  EXPECT_EQ(window_->log()->lines().back().result, QStringLiteral("refused"));
  control().TypeText(ctl::kActualCurrent, "-1490");
  ClickButton("btnPackCurrent");
  EXPECT_TRUE(control().FindControl(ctl::kDonePack)->visible);
  window_->instruments()->SetLoad(0.0);
  EXPECT_EQ(Sources(), (std::vector<std::string>{"typed"}));  // the refused click left no entry
}

// The ammeter's row and the load's setting are told apart, and the dock says whether this window
// left the load on.
TEST_F(TessaroInstruments, SaysWhetherTheLoadIsOn) {
  QLabel* state = window_->instruments()->findChild<QLabel*>(QStringLiteral("loadState"));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->text(), QStringLiteral("\u2013"));
  auto* on = window_->instruments()->findChild<QAbstractButton*>(QStringLiteral("loadOn"));
  auto* off = window_->instruments()->findChild<QAbstractButton*>(QStringLiteral("loadOff"));
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  on->click();
  EXPECT_TRUE(state->text().startsWith(QStringLiteral("on, -2000"))) << state->text().toStdString();
  off->click();
  EXPECT_EQ(state->text(), QStringLiteral("off"));
  QStringList rows;
  for (QLabel* label : window_->instruments()->findChildren<QLabel*>()) {
    if (label->buddy() != nullptr || label->objectName().isEmpty()) rows << label->text();
  }
  EXPECT_EQ(rows.count(QStringLiteral("Current")), 1) << rows.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(rows.count(QStringLiteral("Load current")), 1) << rows.join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace kv
