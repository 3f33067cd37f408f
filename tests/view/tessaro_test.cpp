// tessaro: the --gauge choice, the host form's bus counters, the bench panel, the control listing and the screenshot.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QImage>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <sstream>

#include "bench_panel.h"
#include "control/control_module.h"
#include "control_catalog.h"
#include "gauge_choice.h"
#include "host_form.h"
#include "qt_test_support.h"
#include "sim/simulated_gauge.h"

namespace kv {
namespace {

TEST(GaugeChoice, ParsesTheThreeFormsAndRefusesTheRest) {
  // text, parsed?, kind, path
  const struct {
    const char* text;
    bool ok;
    GaugeChoice::Kind kind;
    const char* path;
  } rows[] = {
      {"sim", true, GaugeChoice::Kind::Simulated, ""},
      {"sim:bench.ini", true, GaugeChoice::Kind::Simulated, "bench.ini"},
      {"sim:/tmp/a:b.ini", true, GaugeChoice::Kind::Simulated, "/tmp/a:b.ini"},
      {"i2c:/dev/i2c-7", true, GaugeChoice::Kind::I2c, "/dev/i2c-7"},
      {"sim:", false, {}, ""},
      {"i2c:", false, {}, ""},
      {"SIM", false, {}, ""},
      {"usb:1", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::string error;
    const auto choice = ParseGaugeChoice(r.text, &error);
    ASSERT_EQ(choice.has_value(), r.ok);
    if (r.ok) {
      EXPECT_EQ(*choice, (GaugeChoice{r.kind, r.path}));
    } else {
      EXPECT_EQ(error, "unknown gauge '" + std::string(r.text) + "': use sim, sim:FILE or i2c:/dev/i2c-N");
    }
  }
}

TEST(OpenAdapter, ReportsWhyAScenarioOrBusDoesNotOpen) {
  std::string error;
  EXPECT_FALSE(OpenAdapter({GaugeChoice::Kind::Simulated, "/nonexistent/bench.ini"}, &error));
  EXPECT_NE(error.find("/nonexistent/bench.ini"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(OpenAdapter({GaugeChoice::Kind::I2c, "/nonexistent/i2c-9"}, &error));
  EXPECT_NE(error.find("/nonexistent/i2c-9"), std::string::npos) << error;
  const auto sim = OpenAdapter({}, &error);
  ASSERT_TRUE(sim);
  EXPECT_NE(sim->simulated, nullptr);
  EXPECT_EQ(sim->description, "Simulated gauge");
}

TEST(HostForm, CountsTransfersAndNamesTheLastFailureAndTracesThem) {
  auto gauge = std::make_shared<SimulatedGauge>();
  gauge->InjectFault(2, FaultKind::HostCode);
  HostForm form(Adapter{gauge, gauge, "sim"});
  std::ostringstream trace;
  form.SetTrace(&trace, [] { return 1.5; });
  std::int16_t address = SimulatedGauge::kAddress;
  std::int16_t word = 0;
  EXPECT_EQ(form.ReadSMBusWord_(0x09, word, address), 0);
  EXPECT_NE(form.ReadSMBusWord_(0x0A, word, address), 0);
  EXPECT_EQ(form.WriteSMBusWord_(0x00, 0, address), 0);
  EXPECT_NE(form.CheckForError(), 0);  // not a transfer: not counted
  EXPECT_EQ(form.transfers(), 3U);
  EXPECT_EQ(form.lastError(), SimulatedGauge::kTransferFailed);
  EXPECT_EQ(form.lastFailedTransfer(), "ReadSMBusWord_ 0x0A");
  EXPECT_EQ(trace.str().rfind("1.500 ReadSMBusWord_ 0x09 -> rc=0 word=", 0), 0U) << trace.str();

  auto other = std::make_shared<SimulatedGauge>();
  form.SetAdapter(Adapter{other, other, "other"});
  EXPECT_EQ(form.transfers(), 0U);
  EXPECT_EQ(form.lastError(), 0);
  EXPECT_EQ(form.ReadSMBusWord_(0x09, word, address), 0);
  EXPECT_EQ(other->transfers(), 1U);
  EXPECT_EQ(gauge->transfers(), 3U);
}

TEST(BenchPanel, ChangesTheSimulatedBenchWhileItRuns) {
  auto gauge = std::make_shared<SimulatedGauge>();
  BenchPanel panel(nullptr);
  panel.SetGauge(gauge);
  // box, value typed, the bench value it must set
  const struct {
    const char* box;
    double value;
    double Bench::*field;
  } rows[] = {
      {"current", 0.0, &Bench::current},
      {"cellVoltage", 3650.0, &Bench::cellVoltage},
      {"internalTemperature", 31.5, &Bench::internalTemperature},
      {"externalTemperature", -12.5, &Bench::externalTemperature},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.box);
    auto* box = panel.findChild<QDoubleSpinBox*>(QString::fromLatin1(r.box));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value(), gauge->bench().*r.field);  // shows the bench it was given
    box->setValue(r.value);
    EXPECT_EQ(gauge->bench().*r.field, r.value);
  }
  panel.SetGauge(nullptr);
  EXPECT_FALSE(panel.isEnabled());
}

TEST(ControlCatalog, ListsTheIdentityFromMetadataWithoutLoadingTheModule) {
  const QString plugins = TestAppDir() + QStringLiteral("/plugins");
  const QList<ControlEntry> controls = ListControls(plugins);
  ASSERT_EQ(controls.size(), 1);
  EXPECT_FALSE(QPluginLoader(controls.front().file).isLoaded());

  const ControlIdentity expected;
  const QJsonObject& id = controls.front().identity;
  auto text = [&](const char* key) { return id.value(QLatin1String(key)).toString().toStdString(); };
  // key in the metadata, the identity the module reports when created
  const struct {
    const char* key;
    std::string_view value;
  } rows[] = {
      {"library", expected.library},
      {"description", expected.description},
      {"controlClass", expected.controlClass},
      {"defaultInterface", expected.defaultInterface},
      {"eventInterface", expected.eventInterface},
      {"libraryUuid", expected.libraryUuid},
      {"controlUuid", expected.controlUuid},
      {"defaultInterfaceUuid", expected.defaultInterfaceUuid},
      {"eventInterfaceUuid", expected.eventInterfaceUuid},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(text(r.key), r.value);
  }
  EXPECT_EQ(id.value(QLatin1String("versionMajor")).toInt(), expected.versionMajor);
  EXPECT_EQ(id.value(QLatin1String("versionMinor")).toInt(), expected.versionMinor);
  EXPECT_EQ(id.value(QLatin1String("locale")).toInt(), static_cast<int>(expected.locale));
  EXPECT_EQ(DescribeControl(controls.front()).toStdString(),
            "kv61730cal 1.0 locale 0x409 \"Host Calibration for kv61730\" {" + std::string(expected.libraryUuid) +
                "}: control NBCal {" + std::string(expected.controlUuid) + "}, interfaces _NBCal {" +
                std::string(expected.defaultInterfaceUuid) + "}, __NBCal {" +
                std::string(expected.eventInterfaceUuid) + "}");
}

TEST(Tessaro, ScreenshotShowsTheFirstPageOnceStartUpHasFinished) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString shot = dir.filePath(QStringLiteral("tessaro.png"));
  const QString trace = dir.filePath(QStringLiteral("trace.txt"));
  QProcess tessaro;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  tessaro.setProcessEnvironment(env);
  tessaro.start(TestAppDir() + QStringLiteral("/tessaro"),
                {QStringLiteral("--screenshot"), shot, QStringLiteral("--trace"), trace});
  ASSERT_TRUE(tessaro.waitForFinished(180000)) << tessaro.errorString().toStdString();
  EXPECT_EQ(tessaro.exitCode(), 0) << tessaro.readAllStandardError().toStdString();
  // No message box on the default bench.
  EXPECT_EQ(tessaro.readAllStandardError().toStdString().find("tessaro: kv61730cal"), std::string::npos);

  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 12930 / 15);  // the panel, 15 twips a pixel on the offscreen screen
  EXPECT_GE(image.height(), 9645 / 15);
  // The first page: its white help boxes are there, the second page's yellow ones are not.
  int white = 0;
  int yellow = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (p == qRgb(255, 255, 0)) ++yellow;
      if (p == qRgb(255, 255, 255)) ++white;
    }
  }
  EXPECT_EQ(yellow, 0);
  EXPECT_GT(white, 5910 / 15 * 1260 / 15 / 2);  // at least half of lblVTCalibration
  // Start-up talked to the gauge, and the trace saw it.
  QFile traced(trace);
  ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
  EXPECT_TRUE(traced.readAll().contains("ReadSMBusWord_ 0x0A -> rc=0"));
}

}  // namespace
}  // namespace kv
