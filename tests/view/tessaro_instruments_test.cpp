// The Instruments dock on the simulated gauge, in virtual time: the readings it fills in, the
// load it sets, the source each record entry keeps, and the register's refusal.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

#include "adapter/open_adapter.h"
#include "control/panel.h"
#include "instruments_dock.h"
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
    auto store = records::OpenRecordStore(Path(), records::OpenMode::ReadOnly);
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
  control().ClickTab(1);
  ClickButton("btnPackCurrent");
  ASSERT_TRUE(control().FindControl(ctl::kDonePack)->visible);
  // The operator types over the measured value: the next entry says it was typed.
  control().TypeText(ctl::kActualCurrent, "-1490");
  ClickButton("btnPackCurrent");
  window_->instruments()->SetLoad(0.0);
  EXPECT_EQ(gauge_->bench().current, 0.0);
  EXPECT_EQ(Sources(), (std::vector<std::string>{"measured current -1500 mA", "typed"}));
}

TEST_F(TessaroInstruments, TheRegisterRefusesReadingsFromAnUnregisteredReference) {
  records::AddReference(Path(), {"sim-voltage", "2999-12-31", std::nullopt, ""});
  const std::string before = Text(ctl::kActualCurrent);
  window_->instruments()->UseReadings();
  EXPECT_EQ(Label("instrumentsStatus").toStdString(),
            "Readings not used: the reference kv61730cal simulated temperature sim-temperature (sim) is not in the "
            "station's register of references.");
  EXPECT_EQ(Text(ctl::kActualCurrent), before);  // nothing was filled in
  EXPECT_EQ(Text(ctl::kActualTemp0), "");
}

}  // namespace
}  // namespace kv
