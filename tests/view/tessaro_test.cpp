// tessaro: the host form's bus counters, the bench panel, the bus dialog, the control listing,
// the command line and the process: screenshot, lost trace, signals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChartView>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineSeries>
#include <QScatterSeries>
#include <QImage>
#include <QPluginLoader>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTreeWidget>
#include <QTimer>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <clocale>
#include <csignal>

#include "answer_watch.h"
#include "bench_panel.h"
#include "bus_dialog.h"
#include "chart_dock.h"
#include "control/control_module.h"
#include "control_catalog.h"
#include "display_check.h"
#include "elided_label.h"
#include "gathered_boxes.h"
#include "host_dialogs.h"
#include "log_dock.h"
#include "next_pack_dialog.h"
#include "operation_result.h"
#include "host_form.h"
#include "qt_test_support.h"
#include "records/model/record_store.h"
#include "records/backend/open_record_store.h"
#include "sim/simulated_gauge.h"
#include "smbus/fake_i2c_kernel.h"
#include "smbus/i2c_dev_link.h"
#include "unattended_boxes.h"

namespace kv {
namespace {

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

// --trace-bus: the bus's ioctl lines go ahead of the call they serve, only while the trace
// runs and only for the form's current bus.
TEST(HostForm, TracesTheBusIoctlsOfItsCurrentBusOnly) {
  std::string error;
  std::shared_ptr<HostLink> bus =
      OpenI2cDevLink("/dev/i2c-7", std::nullopt, &error, std::make_shared<test::FakeI2cKernel>());
  ASSERT_NE(bus, nullptr) << error;
  HostForm form(Adapter{bus, nullptr, "bus"});
  std::ostringstream trace;
  form.SetTrace(&trace, [] { return 0.25; }, true);
  std::int16_t address = 0x17;  // the control's 8-bit form of 0x0B
  std::int16_t word = 0;
  form.ReadSMBusWord_(0x0D, word, address);
  EXPECT_EQ(trace.str(),
            "0.250 ioctl I2C_SMBUS read word 0x0D -> ok\n"
            "0.250 ReadSMBusWord_ 0x0D -> rc=0 word=0x0000\n");

  // Another adapter: the bus it left (still held here) no longer writes to the trace.
  auto gauge = std::make_shared<SimulatedGauge>();
  form.SetAdapter(Adapter{gauge, gauge, "sim"});
  trace.str("");
  bus->ReadSMBusWord_(0x0D, word, address);
  EXPECT_EQ(trace.str(), "");

  // Back on the bus with a trace but without --trace-bus: the calls' lines only.
  form.SetAdapter(Adapter{bus, nullptr, "bus"});
  form.SetTrace(&trace, [] { return 0.5; });
  form.ReadSMBusWord_(0x0D, word, address);
  EXPECT_EQ(trace.str(), "0.500 ReadSMBusWord_ 0x0D -> rc=0 word=0x0000\n");
}

// Every [bench] key of the scenario format has its box, which shows the bench it was given and
// sets the bench value when a value is typed.
TEST(BenchPanel, ChangesTheSimulatedBenchWhileItRuns) {
  auto gauge = std::make_shared<SimulatedGauge>();
  BenchPanel panel(nullptr);
  panel.SetGauge(gauge);
  // box, value typed, what the bench then holds
  const struct {
    const char* box;
    double value;
    double (*held)(const Bench&);
  } rows[] = {
      {"current", 0.0, [](const Bench& b) { return b.current; }},
      {"cellVoltage", 3650.0, [](const Bench& b) { return b.cellVoltage; }},
      {"internalTemperature", 31.5, [](const Bench& b) { return b.internalTemperature; }},
      {"externalTemperature", -12.5, [](const Bench& b) { return b.externalTemperature; }},
      {"senseGain", 0.5, [](const Bench& b) { return b.senseGain; }},
      {"voltageError", 12.0, [](const Bench& b) { return b.voltageError; }},
      {"internalError", 2.5, [](const Bench& b) { return b.internalError; }},
      {"externalError", -3.0, [](const Bench& b) { return b.externalError; }},
      {"rsoc", 77.0, [](const Bench& b) { return static_cast<double>(b.rsoc); }},
      {"ccOffsetRaw", -20.0, [](const Bench& b) { return static_cast<double>(b.ccOffsetRaw); }},
      {"boardRaw", 30.0, [](const Bench& b) { return b.boardRaw; }},
  };
  std::set<std::string> tested;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.box);
    tested.insert(r.box);
    auto* box = panel.findChild<QDoubleSpinBox*>(QString::fromLatin1(r.box));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value(), r.held(gauge->bench()));  // shows the bench it was given
    box->setValue(r.value);
    EXPECT_EQ(r.held(gauge->bench()), r.value);
  }
  for (const auto key : BenchKeys()) EXPECT_TRUE(tested.contains(std::string(key))) << key << " has no row here";
  panel.SetGauge(nullptr);
  EXPECT_FALSE(panel.isEnabled());
}

TEST(BenchPanel, OffersLoadOffSealedAndAbsent) {
  auto gauge = std::make_shared<SimulatedGauge>();
  BenchPanel panel(nullptr);
  panel.SetGauge(gauge);
  gauge->SetBench("current", "-2000", nullptr);
  panel.findChild<QPushButton*>(QStringLiteral("loadOff"))->click();
  EXPECT_EQ(gauge->bench().current, 0.0);

  // Absent: nothing acknowledged; sealed: a row write is acknowledged but not stored.
  std::int16_t address = SimulatedGauge::kAddress;
  std::int16_t word = 0;
  panel.findChild<QCheckBox*>(QStringLiteral("absent"))->click();
  EXPECT_EQ(gauge->ReadSMBusWord_(0x09, word, address), SimulatedGauge::kNotAcknowledged);
  panel.findChild<QCheckBox*>(QStringLiteral("absent"))->click();
  EXPECT_EQ(gauge->ReadSMBusWord_(0x09, word, address), 0);
  panel.findChild<QCheckBox*>(QStringLiteral("sealed"))->click();
  EXPECT_TRUE(gauge->scenario().faults.sealed);
}

TEST(ControlCatalog, ListsTheIdentityFromMetadataWithoutLoadingTheModule) {
  const QString plugins = TestAppDir() + QStringLiteral("/plugins");
  const QList<ControlEntry> controls = ListControls(plugins);
  ASSERT_EQ(controls.size(), 1);
  EXPECT_FALSE(QPluginLoader(controls.front().file).isLoaded());
  // The listing names the control module the view creates its controls with, beside it.
  EXPECT_EQ(QFileInfo(controls.front().control).fileName(), QStringLiteral("libkv61730cal.so"));
  EXPECT_TRUE(QFileInfo::exists(controls.front().control));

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

TEST(HostForm, TraceStampsUseADecimalPointWhateverTheLocale) {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  auto gauge = std::make_shared<SimulatedGauge>();
  HostForm form(Adapter{gauge, gauge, "sim"});
  std::ostringstream trace;
  form.SetTrace(&trace, [] { return 0.02; });
  std::int16_t address = SimulatedGauge::kAddress;
  std::int16_t word = 0;
  form.ReadSMBusWord_(0x09, word, address);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(trace.str().rfind("0.020 ReadSMBusWord_ 0x09", 0), 0U) << trace.str();
}

TEST(BusDialog, ListsTheBusesWithTheirAdaptersAndChecksTheAddress) {
  QTemporaryDir sysfs;
  ASSERT_TRUE(sysfs.isValid());
  // bus, adapter name in sysfs
  const std::pair<const char*, const char*> buses[] = {{"i2c-10", "CP2112 SMBus Bridge on hidraw0"},
                                                         {"i2c-2", "SMBus I801 adapter at efa0"}};
  for (const auto& [bus, name] : buses) {
    ASSERT_TRUE(QDir(sysfs.path()).mkpath(QString::fromLatin1(bus)));
    QFile file(sysfs.filePath(QString::fromLatin1(bus) + QStringLiteral("/name")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(name) + '\n');
  }
  const QList<I2cBus> listed = ListI2cBuses(sysfs.path());
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].device, QStringLiteral("/dev/i2c-2"));  // in bus order
  EXPECT_EQ(listed[0].adapter, QStringLiteral("SMBus I801 adapter at efa0"));
  EXPECT_EQ(listed[1].device, QStringLiteral("/dev/i2c-10"));

  BusDialog dialog(listed, GaugeChoice{}, std::nullopt, nullptr);
  EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("noBuses"))->isVisibleTo(&dialog));
  auto* bus = dialog.findChild<QComboBox*>(QStringLiteral("bus"));
  auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("address"));
  EXPECT_EQ(bus->itemText(1), QStringLiteral("/dev/i2c-10  (CP2112 SMBus Bridge on hidraw0)"));
  EXPECT_EQ(address->text(), QStringLiteral("0x0B"));
  bus->setCurrentIndex(1);
  address->setText(QStringLiteral("0x80"));  // not a 7-bit address: refused, the dialog stays
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("problem"))->text().isEmpty());
  address->setText(QStringLiteral("0x0C"));
  {
    const MessageBoxCloser yes(QMessageBox::Yes);  // no such node here: the check's "unusable" is confirmed
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  }
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.choice(), (GaugeChoice{GaugeChoice::Kind::I2c, "/dev/i2c-10", 0x0C}));
  EXPECT_EQ(dialog.address(), std::optional<std::uint8_t>(0x0C));

  BusDialog none({}, GaugeChoice{}, std::nullopt, nullptr);
  EXPECT_TRUE(none.findChild<QLabel*>(QStringLiteral("noBuses"))->isVisibleTo(&none));
}

TEST(BusDialog, ATypedNodeAcceptedWithEnterIsChosen) {
  const GaugeChoice simulated{};
  // The node typed into the bus box, or into the address box after it: Enter is OK (whose check
  // finds no such bus here and asks once), never "Check bus" alone, which would ask nothing.
  for (const bool fromAddress : {false, true}) {
    SCOPED_TRACE(fromAddress ? "Enter in the address" : "Enter in the bus");
    BusDialog dialog({}, simulated, std::nullopt, nullptr);
    dialog.show();
    auto* bus = dialog.findChild<QComboBox*>();
    ASSERT_NE(bus, nullptr);
    bus->setFocus();
    QTest::keyClicks(bus->lineEdit(), QStringLiteral("/dev/i2c-7"));
    QWidget* target = bus->lineEdit();
    if (fromAddress) target = dialog.findChild<QLineEdit*>(QStringLiteral("address"));
    target->setFocus();
    const MessageBoxCloser yes(QMessageBox::Yes);
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.choice().path, "/dev/i2c-7");
    EXPECT_EQ(yes.boxes().size(), 1U) << "Enter did not go through OK";
  }
}

TEST(BusDialog, ShowsTheBridgeChecksVerdictForTheTypedBusAndKeepsItOpen) {
  BusDialog dialog({}, GaugeChoice{}, std::nullopt, nullptr);
  dialog.findChild<QComboBox*>(QStringLiteral("bus"))->setEditText(QStringLiteral("/dev/null"));
  dialog.findChild<QPushButton*>(QStringLiteral("checkBus"))->click();
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("verdict"))->text(),
            QStringLiteral("bus unusable: cannot use /dev/null: not an i2c-dev bus (character device 1:3, not a "
                           "character device of the i2c-dev major 89; list buses with i2cdetect -l)"));
  EXPECT_EQ(dialog.result(), 0) << "checking chooses nothing";
}

TEST(BusDialog, ChecksTheWindowsOwnBusThroughTheWindowsOwnLink) {
  // The window holds /dev/i2c-7's lock: a second open would find it and name this very process.
  auto kernel = std::make_shared<test::FakeI2cKernel>();
  kernel->SetBlock(0x23, {0x01, 0x02});
  std::string error;
  std::unique_ptr<I2cDevLink> own = OpenI2cDevLink("/dev/i2c-7", std::nullopt, &error, kernel);
  ASSERT_NE(own, nullptr) << error;
  const GaugeChoice current{GaugeChoice::Kind::I2c, "/dev/i2c-7", std::nullopt};
  BusDialog dialog({}, current, std::nullopt, nullptr, own.get());
  dialog.findChild<QPushButton*>(QStringLiteral("checkBus"))->click();
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("verdict"))->text(), QStringLiteral("bus ok"));
  EXPECT_EQ(kernel->closes(), 0) << "the window's link stays open";
  EXPECT_FALSE(kernel->frames().empty()) << "the live test went through the window's link";
}

// OK on a bus not checked yet runs the check; an unusable bus is used only when the operator
// confirms it. The window's own bus is not checked again (it holds the bus's lock).
TEST(BusDialog, OkChecksTheBusFirstAndAnUnusableOneNeedsConfirmation) {
  const QString unusable = QStringLiteral(
      "bus unusable: cannot use /dev/null: not an i2c-dev bus (character device 1:3, not a character device of the "
      "i2c-dev major 89; list buses with i2cdetect -l)");
  // the operator's answer, whether the dialog is accepted
  const struct {
    QMessageBox::StandardButton answer;
    int result;
  } rows[] = {{QMessageBox::No, 0}, {QMessageBox::Yes, QDialog::Accepted}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer == QMessageBox::Yes ? "yes" : "no");
    BusDialog dialog({}, GaugeChoice{}, std::nullopt, nullptr);
    dialog.findChild<QComboBox*>(QStringLiteral("bus"))->setEditText(QStringLiteral("/dev/null"));
    const MessageBoxCloser closer(r.answer);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("verdict"))->text(), unusable);
    ASSERT_EQ(closer.boxes().size(), 1U);
    EXPECT_TRUE(closer.boxes()[0].text.contains(unusable)) << closer.boxes()[0].text.toStdString();
    EXPECT_EQ(dialog.result(), r.result);
    if (r.result == QDialog::Accepted) {
      EXPECT_EQ(dialog.verdict(), unusable);
    }
  }

  const GaugeChoice own{GaugeChoice::Kind::I2c, "/dev/null", 0x0B};
  BusDialog dialog({}, own, std::nullopt, nullptr);
  const MessageBoxCloser closer(QMessageBox::No);
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(closer.boxes().empty());
  EXPECT_EQ(dialog.verdict(), QString());
}

struct TessaroRun {
  int status = -1;
  std::string out, err;
};

// tessaro with `arguments`; `display` false: no display at all (no X, no platform chosen).
TessaroRun RunTessaro(const QStringList& arguments, bool display, int timeoutMs = 30000) {
  QProcess tessaro;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  if (display) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  } else {
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  }
  tessaro.setProcessEnvironment(env);
  tessaro.start(TestAppDir() + QStringLiteral("/tessaro"), arguments);
  if (!tessaro.waitForFinished(timeoutMs)) {
    tessaro.kill();
    tessaro.waitForFinished();
    return {};
  }
  return TessaroRun{tessaro.exitStatus() == QProcess::NormalExit ? tessaro.exitCode() : -1,
             tessaro.readAllStandardOutput().toStdString(), tessaro.readAllStandardError().toStdString()};
}

TEST(Tessaro, HelpVersionAndUsageErrorsNeedNoDisplay) {
  // arguments, exit status, text expected on standard output or standard error
  const struct {
    QStringList arguments;
    int status;
    const char* out;
    const char* err;
  } rows[] = {
      {{QStringLiteral("--help")}, 0, "--screenshot <FILE>", ""},
      {{QStringLiteral("-h")}, 0, "--gauge <GAUGE>", ""},
      {{QStringLiteral("--version")}, 0, "Tessaro 1.", ""},
      {{QStringLiteral("-V")}, 0, "Tessaro 1.", ""},
      {{QStringLiteral("--screenshot"), QString()}, 2, "", "tessaro: --screenshot: a file name is needed\n"},
      {{QStringLiteral("--trace"), QString()}, 2, "", "tessaro: --trace: a file name or '-' is needed\n"},
      {{QStringLiteral("--gauge"), QStringLiteral("i2c:/dev/i2c-1"), QStringLiteral("--trace-bus")}, 2, "",
       "tessaro: --trace-bus needs --trace and --gauge i2c:/dev/i2c-N\n"},
      {{QStringLiteral("--trace"), QStringLiteral("-"), QStringLiteral("--trace-bus")}, 2, "",
       "tessaro: --trace-bus needs --trace and --gauge i2c:/dev/i2c-N\n"},
      {{QStringLiteral("--gauge"), QStringLiteral("usb:1")}, 2, "",
       "tessaro: --gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'usb:1'\n"},
      {{QStringLiteral("--address"), QStringLiteral("0x0B")}, 2, "", "tessaro: --address applies to an i2c gauge only\n"},
      {{QStringLiteral("--gauge"), QStringLiteral("i2c:/dev/i2c-1"), QStringLiteral("--address"), QStringLiteral("0x80")},
       2, "", "tessaro: --address: "},
      {{QStringLiteral("stray")}, 2, "", "tessaro: unexpected argument 'stray'\n"},
      {{QStringLiteral("--records"), QStringLiteral("r.sqlite"), QStringLiteral("--no-records")}, 2, "",
       "tessaro: --records and --no-records exclude each other\n"},
      {{QStringLiteral("--records"), QString()}, 2, "", "tessaro: --records: a path is needed\n"},
      {{QStringLiteral("--no-records"), QStringLiteral("--upload"), QStringLiteral("postgresql://db/calrec")}, 2, "",
       "tessaro: --upload needs records (not --no-records)\n"},
      {{QStringLiteral("--upload"), QStringLiteral("station:secret@db")}, 2, "",
       "tessaro: --upload: a postgresql:// URL is needed\n"},
      {{QStringLiteral("--dut"), QString()}, 2, "", "tessaro: --dut: empty\n"},
      {{QStringLiteral("--dut"), QStringLiteral("PK\u0001")}, 2, "", "tessaro: --dut: holds a control character\n"},
      {{QStringLiteral("--station"), QString(300, QLatin1Char('s'))}, 2, "",
       "tessaro: --station: longer than 64 characters\n"},
      {{QStringLiteral("--operator"), QStringLiteral("al\nice")}, 2, "",
       "tessaro: --operator: holds a control character\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.arguments.join(QLatin1Char(' ')).toStdString());
    const TessaroRun run = RunTessaro(r.arguments, false);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_NE(run.out.find(r.out), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind(r.err, 0), 0U) << run.err;
  }
}

TEST(Tessaro, WithoutADisplayTheWindowSaysSoAndExitsOne) {
  const TessaroRun run = RunTessaro({QStringLiteral("--no-records")}, false);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "tessaro: no display: set DISPLAY or use nbcal\n");
}

// A DISPLAY whose X server is not there: one line and status 1 before Qt starts, never Qt's
// abort; a platform list Qt falls back along is left to Qt.
TEST(Tessaro, ADisplayThatCannotBeOpenedIsOneLineAndStatusOne) {
  const QString display = QStringLiteral(":%1").arg(9000 + QCoreApplication::applicationPid() % 900);
  for (const char* platform : {"xcb", ""}) {
    SCOPED_TRACE(platform);
    QProcess tessaro;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (*platform != '\0') {
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
    } else {
      env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    tessaro.setProcessEnvironment(env);
    tessaro.start(TestAppDir() + QStringLiteral("/tessaro"), {QStringLiteral("--no-records")});
    ASSERT_TRUE(tessaro.waitForFinished(60000));
    EXPECT_EQ(tessaro.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessaro.exitCode(), 1);
    const std::string err = tessaro.readAllStandardError().toStdString();
    EXPECT_EQ(err.rfind("tessaro: cannot open display " + display.toStdString() + ": ", 0), 0U) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  const auto environment = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "DISPLAY") return display.toStdString();
    if (std::string_view(name) == "QT_QPA_PLATFORM") return std::string("xcb;offscreen");
    return std::nullopt;
  };
  EXPECT_FALSE(XDisplayProblem(environment, std::nullopt));
  EXPECT_FALSE(XDisplayProblem(environment, std::string("offscreen")));
  EXPECT_TRUE(XDisplayProblem(environment, std::string("xcb")));
}

TEST(DisplayCheck, KnowsWhichPlatformsNeedADisplay) {
  // QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY (null: unset), -platform, whether a window can open
  const struct {
    const char* platform;
    const char* x11;
    const char* wayland;
    const char* argument;
    bool available;
  } rows[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, "", "", nullptr, false},
      {nullptr, ":0", nullptr, nullptr, true},
      {nullptr, nullptr, "wayland-0", nullptr, true},
      {"xcb", nullptr, "wayland-0", nullptr, false},
      {"xcb", ":1", nullptr, nullptr, true},
      {"wayland", ":1", nullptr, nullptr, false},
      {"wayland-egl", nullptr, "wayland-0", nullptr, true},
      {"offscreen", nullptr, nullptr, nullptr, true},
      {"vnc:size=800x600", nullptr, nullptr, nullptr, true},
      {"wayland;xcb", ":0", nullptr, nullptr, true},
      {"wayland;xcb", nullptr, nullptr, nullptr, false},
      {"", nullptr, nullptr, nullptr, false},
      {"offscreen", nullptr, nullptr, "xcb", false},
      {nullptr, nullptr, nullptr, "offscreen", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.platform ? r.platform : "(unset)") << " DISPLAY=" << (r.x11 ? r.x11 : "(unset)")
                                    << " WAYLAND_DISPLAY=" << (r.wayland ? r.wayland : "(unset)")
                                    << " -platform " << (r.argument ? r.argument : "(none)"));
    const auto environment = [&](const char* name) -> std::optional<std::string> {
      const std::string_view n = name;
      const char* value = n == "QT_QPA_PLATFORM" ? r.platform : n == "DISPLAY" ? r.x11 : n == "WAYLAND_DISPLAY" ? r.wayland : nullptr;
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
    EXPECT_EQ(DisplayAvailable(environment, r.argument ? std::optional<std::string>(r.argument) : std::nullopt),
              r.available);
  }
}

TEST(OperationResult, JudgesTheEndOfAnOperationFromWhatTheWindowSaw) {
  using R = OperationResult;
  // calibration, done mark, row written, transfer failed, verify message, critical box, any box -> result
  const struct {
    OperationFacts facts;
    R result;
  } rows[] = {
      {{true, true, true, false, false, false, false}, R::Done},
      {{true, true, true, true, false, true, true}, R::Done},  // a retried transfer, then done
      {{true, false, false, false, false, false, true}, R::Refused},  // an input check's box
      {{true, false, false, false, false, true, true}, R::Refused},   // "current is flowing": nothing written
      {{true, false, true, false, true, true, true}, R::VerifyFailed},
      {{true, false, false, true, true, true, true}, R::VerifyFailed},
      {{true, false, true, false, false, true, true}, R::Failed},
      {{true, false, false, true, false, true, true}, R::Failed},
      {{false, false, false, false, false, false, false}, R::Done},
      {{false, false, false, true, false, false, false}, R::Failed},
      {{false, false, false, false, false, true, true}, R::Failed},
      {{false, false, false, false, false, false, true}, R::Refused},  // "another operation ... in progress"
  };
  for (const auto& r : rows) {
    const OperationFacts& f = r.facts;
    SCOPED_TRACE(testing::Message() << f.calibration << f.doneMark << f.rowWritten << f.transferFailed << f.verifyMessage
                                    << f.criticalMessage << f.messageShown);
    EXPECT_EQ(ResultText(JudgeOperation(f)), ResultText(r.result));
  }
}

// Several boxes of one operation make one: texts in order, notes beneath, the most severe icon,
// and the title they share; a single box is shown as it came.
TEST(GatheredBoxes, OneBoxHoldsEveryTextInOrderWithTheMostSevereIcon) {
  using I = MessageIcon;
  const HeldBox verify{"Row failed.", "", "Tessaro", I::Warning};
  const HeldBox sealed{"Not sealed?", "a note", "Tessaro", I::Warning};
  const HeldBox mode{"Still in calibration mode.", "", "Tessaro", I::Critical};
  const HeldBox invalid{"Invalid value.", "names the box", "Calibration", I::Warning};
  const struct {
    std::vector<HeldBox> boxes;
    HeldBox one;
  } rows[] = {
      {{invalid}, invalid},
      {{verify, sealed}, {"Row failed.\n\nNot sealed?", "a note", "Tessaro", I::Warning}},
      {{verify, mode, sealed}, {"Row failed.\n\nStill in calibration mode.\n\nNot sealed?", "a note", "Tessaro", I::Critical}},
      {{invalid, sealed, invalid}, {"Invalid value.\n\nNot sealed?\n\nInvalid value.", "names the box\na note\nnames the box",
                                    "Tessaro", I::Warning}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.one.text);
    EXPECT_EQ(OneBoxOf(r.boxes, "Tessaro"), r.one);
  }
}

// Held, the boxes wait and show as one on release; a box that needs an answer has them shown
// first (Flush) while the rest of the operation's still wait; not held, each shows at once.
TEST(GatheredBoxes, HeldBoxesWaitForTheReleaseOrABoxThatNeedsAnAnswer) {
  std::vector<HeldBox> shown;
  GatheredBoxes gathered([&](const HeldBox& box) { shown.push_back(box); }, "Tessaro");
  const HeldBox a{"A.", "", "Tessaro", MessageIcon::Warning};
  const HeldBox b{"B.", "", "Tessaro", MessageIcon::Warning};
  gathered.Add(a);
  ASSERT_EQ(shown.size(), 1U);
  gathered.Hold();
  gathered.Add(a);
  gathered.Add(b);
  EXPECT_EQ(shown.size(), 1U);
  gathered.Flush();  // a question is about to show
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_EQ(shown[1].text, "A.\n\nB.");
  EXPECT_TRUE(gathered.held());
  gathered.Add(b);
  EXPECT_EQ(gathered.Take(), std::vector<HeldBox>{b});
  gathered.Add(a);
  gathered.Release();
  ASSERT_EQ(shown.size(), 3U);
  EXPECT_EQ(shown[2], a);
  gathered.Release();  // nothing waits: no empty box
  EXPECT_EQ(shown.size(), 3U);
}

// Nobody there to answer: the box is closed with OK and each line of it is a line on standard
// error, so a box that gathers several messages writes each as it wrote alone.
TEST(UnattendedBoxes, EachMessageOfTheBoxIsALineOfItsOwnAndTheBoxClosesWithOk) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Tessaro"), QStringLiteral("Row failed.\n\nNot sealed?"),
                  QMessageBox::Ok);
  std::ostringstream err;
  std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
  QTimer::singleShot(0, [] { CloseUnattendedBox(); });
  const int answer = box.exec();
  std::cerr.rdbuf(saved);
  EXPECT_EQ(answer, QMessageBox::Ok);
  EXPECT_EQ(err.str(), "tessaro: Tessaro: Row failed.\ntessaro: Tessaro: Not sealed?\n");
}

TEST(ElidedLabel, ATextThatDoesNotFitEndsInAnEllipsisAndTheTooltipHoldsItAll) {
  ElidedLabel label(nullptr);
  const QString full = QStringLiteral("Last error at 12:00:00: CC offset refused: Current is flowing in sense resistor.");
  label.setText(full);
  EXPECT_LT(label.minimumSizeHint().width(), label.fontMetrics().horizontalAdvance(full) / 3);
  label.resize(label.fontMetrics().horizontalAdvance(full) / 2, label.sizeHint().height());
  label.grab();  // painted: the tooltip follows what is shown
  EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026))) << label.shownText().toStdString();
  EXPECT_EQ(label.text(), full);
  EXPECT_EQ(label.toolTip(), full);
  label.resize(label.fontMetrics().horizontalAdvance(full) * 2, label.sizeHint().height());
  label.grab();
  EXPECT_EQ(label.shownText(), full);
  EXPECT_EQ(label.toolTip(), QString());
}

// The event loop held for 300 ms (a sleep: no time waiting for a CPU) is a long wait in the log.
TEST(AnswerWatch, NotesEachWaitOverATenthOfASecond) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("answers.txt"));
  {
    AnswerWatch watch(path, nullptr);
    QTest::qWait(3 * AnswerWatch::kTickMs);
    QThread::msleep(300);
    QTest::qWait(3 * AnswerWatch::kTickMs);
    EXPECT_GE(watch.longestMs(), 250.0);
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("longest "))) << lines[0].toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^at \\d+\\.\\d{3} s: \\d+\\.\\d ms$")).match(lines[1]).hasMatch())
      << lines[1].toStdString();
}

TEST(ChartDock, AFailedReadingIsAGapWithAMarkerNeverAValue) {
  ChartDock chart(nullptr);
  chart.AddReading(1.0, QStringLiteral("3990"), QStringLiteral("24.00"), QStringLiteral("26.50"), QStringLiteral("-1953"));
  chart.AddReading(3.0, QStringLiteral("Err_Rd"), QStringLiteral("24.00"), QStringLiteral("26.50"), QStringLiteral("-1953"));
  chart.AddReading(5.0, QStringLiteral("4000"), QStringLiteral("24.00"), QStringLiteral("26.50"), QStringLiteral("-1953"));
  auto* view = chart.findChild<QChartView*>();
  ASSERT_NE(view, nullptr);
  std::vector<QList<QPointF>> voltage;
  QList<QPointF> markers;
  for (QAbstractSeries* s : view->chart()->series()) {
    if (auto* line = qobject_cast<QLineSeries*>(s); line != nullptr && s->name() == QStringLiteral("Cell voltage (mV)")) {
      voltage.push_back(line->points());
    }
    if (auto* scatter = qobject_cast<QScatterSeries*>(s); scatter != nullptr && s->name() == QStringLiteral("Unreadable value")) {
      markers = scatter->points();
    }
  }
  // Two stretches, 1 s and 5 s, never joined across the failed reading; no point at 3 s.
  ASSERT_EQ(voltage.size(), 2U);
  EXPECT_EQ(voltage[0], (QList<QPointF>{QPointF(1.0, 3990.0)}));
  EXPECT_EQ(voltage[1], (QList<QPointF>{QPointF(5.0, 4000.0)}));
  ASSERT_EQ(markers.size(), 1);
  EXPECT_EQ(markers[0].x(), 3.0);
  // The hover read-out names the nearest reading's values.
  EXPECT_TRUE(chart.DescribeNearest(3.4).contains(QStringLiteral("Cell voltage (mV): unreadable")))
      << chart.DescribeNearest(3.4).toStdString();
  EXPECT_TRUE(chart.DescribeNearest(4.6).contains(QStringLiteral("Cell voltage (mV): 4000.00")));
}

// An empty chart names no time and no value; readings give clock times at round steps; marks
// close together never draw their labels over each other.
TEST(ChartDock, TheTimeAxisShowsClockTimesAndMarkLabelsNeverOverlap) {
  ChartDock chart(nullptr);
  QDateTime now(QDate(2026, 12, 14), QTime(9, 59, 58, 400));
  chart.SetWallClock([&now] { return now; });
  chart.resize(1300, 300);
  chart.show();
  QCoreApplication::processEvents();
  QChart* plot = chart.findChild<QChartView*>()->chart();
  auto* time = qobject_cast<QCategoryAxis*>(plot->axes(Qt::Horizontal).front());
  ASSERT_NE(time, nullptr);
  EXPECT_TRUE(time->categoriesLabels().isEmpty());
  for (QAbstractAxis* axis : plot->axes(Qt::Vertical)) EXPECT_FALSE(axis->labelsVisible());

  for (int i = 0; i <= 60; i += 2) {
    chart.AddReading(10.0 + i, QStringLiteral("4000"), QStringLiteral("25.00"), QStringLiteral("25.00"), QStringLiteral("-2000"));
    now = now.addSecs(2);
  }
  chart.AddMark(40.0, QStringLiteral("Calibrating CC offset"));
  chart.AddMark(40.5, QStringLiteral("Calibrating board offset"));
  chart.AddMark(60.0, QStringLiteral("Calibrating pack current"));
  QCoreApplication::processEvents();
  const QStringList labels = time->categoriesLabels();
  ASSERT_GE(labels.size(), 2);
  const QRegularExpression roundClock(QStringLiteral("^10:0[0-1]:[0-5][05]$|^09:59:[5][05]$"));
  for (const QString& label : labels) EXPECT_TRUE(roundClock.match(label).hasMatch()) << label.toStdString();
  for (QAbstractAxis* axis : plot->axes(Qt::Vertical)) EXPECT_TRUE(axis->labelsVisible());
  std::map<QString, bool> labelShown;
  for (QAbstractSeries* s : plot->series()) {
    if (auto* tag = qobject_cast<QScatterSeries*>(s); tag != nullptr && s->name().startsWith(QStringLiteral("Calibrating"))) {
      labelShown[s->name()] = tag->pointLabelsVisible();
    }
  }
  EXPECT_TRUE(labelShown[QStringLiteral("Calibrating CC offset")]);
  EXPECT_FALSE(labelShown[QStringLiteral("Calibrating board offset")]) << "half a second after the last: on hover";
  EXPECT_TRUE(labelShown[QStringLiteral("Calibrating pack current")]);
}

// The x of each plotted stretch of `name`, in the chart's order, and of the unreadable markers.
std::vector<std::vector<double>> PlottedStretches(ChartDock& chart, const QString& name) {
  std::vector<std::vector<double>> stretches;
  for (QAbstractSeries* s : chart.findChild<QChartView*>()->chart()->series()) {
    auto* line = qobject_cast<QLineSeries*>(s);
    if (line == nullptr || s->name() != name) continue;
    std::vector<double> xs;
    for (const QPointF& p : line->points()) xs.push_back(p.x());
    if (!xs.empty()) stretches.push_back(xs);
  }
  return stretches;
}

std::vector<double> UnreadableMarkers(ChartDock& chart) {
  std::vector<double> xs;
  for (QAbstractSeries* s : chart.findChild<QChartView*>()->chart()->series()) {
    if (auto* scatter = qobject_cast<QScatterSeries*>(s); scatter != nullptr && s->name() == QStringLiteral("Unreadable value")) {
      for (const QPointF& p : scatter->points()) xs.push_back(p.x());
    }
  }
  return xs;
}

int MarksShown(ChartDock& chart, const QString& label) {
  int shown = 0;
  for (QAbstractSeries* s : chart.findChild<QChartView*>()->chart()->series()) {
    shown += qobject_cast<QScatterSeries*>(s) != nullptr && s->name() == label ? 1 : 0;
  }
  return shown;
}

TEST(ChartDock, PlotsTheNewestReadingsWithTheirGapsAsTheyComeAndKeepsThemAll) {
  const QString voltage = QStringLiteral("Cell voltage (mV)");
  const QString mark = QStringLiteral("Calibrating CC offset");
  ChartDock chart(nullptr, 4);
  // Each reading in turn, and the plot after it: the newest four readings at most, a line that
  // breaks at each failed voltage, a marker for it, and the mark at 2.5 s while it is in range.
  const struct {
    double seconds;
    const char* voltage;
    std::vector<std::vector<double>> stretches;
    std::vector<double> unreadable;
    int marks;
  } steps[] = {
      {1, "3990", {{1}}, {}, 0},
      {2, "3991", {{1, 2}}, {}, 1},
      {3, "Err_Rd", {{1, 2}}, {3}, 1},
      {4, "3993", {{1, 2}, {4}}, {3}, 1},
      {5, "3994", {{2}, {4, 5}}, {3}, 1},
      {6, "3995", {{4, 5, 6}}, {3}, 0},
      {7, "3996", {{4, 5, 6, 7}}, {}, 0},
      {8, "Err_Rd", {{5, 6, 7}}, {8}, 0},
      {9, "3998", {{6, 7}, {9}}, {8}, 0},
  };
  for (const auto& step : steps) {
    chart.AddReading(step.seconds, QString::fromLatin1(step.voltage), QStringLiteral("24.00"), QStringLiteral("26.50"),
                     QStringLiteral("-1953"));
    if (step.seconds == 2) chart.AddMark(2.5, mark);
    EXPECT_EQ(PlottedStretches(chart, voltage), step.stretches) << "after " << step.seconds << " s";
    EXPECT_EQ(UnreadableMarkers(chart), step.unreadable) << "after " << step.seconds << " s";
    EXPECT_EQ(MarksShown(chart, mark), step.marks) << "after " << step.seconds << " s";
  }
  // A pause and its end draw the plot afresh: the same as it was drawn reading by reading.
  chart.SetPaused(true);
  chart.AddReading(10, QStringLiteral("3999"), QStringLiteral("24.00"), QStringLiteral("26.50"), QStringLiteral("-1953"));
  EXPECT_EQ(PlottedStretches(chart, voltage), (std::vector<std::vector<double>>{{6, 7}, {9}}));
  chart.SetPaused(false);
  EXPECT_EQ(PlottedStretches(chart, voltage), (std::vector<std::vector<double>>{{7}, {9, 10}}));
  EXPECT_EQ(UnreadableMarkers(chart), std::vector<double>{8});
  // Every reading stays for the export and the read-out.
  EXPECT_EQ(chart.readings().size(), 10U);
  EXPECT_TRUE(chart.DescribeNearest(1.2).contains(QStringLiteral("Cell voltage (mV): 3990.00")));
}

TEST(ChartDock, TheCsvKeepsEveryReadingWithItsLocalTimeAndPack) {
  // The local time as the bench's clock gives it, east and west of UTC and on it.
  const struct {
    int offsetMinutes;
    const char* suffix;
  } zones[] = {{60, "+01:00"}, {-210, "-03:30"}, {0, "+00:00"}};
  for (const auto& zone : zones) {
    ChartDock chart(nullptr, 2);  // the plot keeps two readings; the export keeps them all
    const QDateTime start(QDate(2026, 3, 2), QTime(14, 5, 9, 250), QTimeZone(zone.offsetMinutes * 60));
    int calls = 0;
    chart.SetWallClock([&] { return start.addSecs(calls++); });
    chart.SetDut(QStringLiteral("PK-1"));
    chart.AddReading(1.0, QStringLiteral("3990"), QStringLiteral("24.00"), QStringLiteral("26.50"), QStringLiteral("-1953"));
    chart.AddReading(2.0, QStringLiteral("Err_Rd"), QStringLiteral("24.00"), QStringLiteral("26.50"), QStringLiteral("-1953"));
    chart.AddMark(2.5, QStringLiteral("Calibrating CC offset: refused"), OperationResult::Refused);
    // A scanned DUT with a comma and quotes stays one field.
    chart.SetDut(QStringLiteral("PK,2 \"b\""));
    for (double t : {3.0, 4.0, 5.0}) {
      chart.AddReading(t, QStringLiteral("4000"), QStringLiteral("25.00"), QStringLiteral("25.00"), QStringLiteral("-2000"));
    }
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("chart.csv"));
    ASSERT_TRUE(chart.ExportCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString at = QStringLiteral("2026-03-02T14:05:%1.250") + QString::fromLatin1(zone.suffix);
    const QStringList expected = {
        QStringLiteral("seconds,voltage_mV,internal_C,external_C,current_mA,mark,time,dut"),
        QStringLiteral("1.000,3990.00,24.00,26.50,-1953.00,,") + at.arg(QStringLiteral("09")) + QStringLiteral(",PK-1"),
        QStringLiteral("2.000,,24.00,26.50,-1953.00,,") + at.arg(10) + QStringLiteral(",PK-1"),
        QStringLiteral("2.500,,,,,Calibrating CC offset: refused,") + at.arg(11) + QStringLiteral(",PK-1"),
        QStringLiteral("3.000,4000.00,25.00,25.00,-2000.00,,") + at.arg(12) + QStringLiteral(",\"PK,2 \"\"b\"\"\""),
        QStringLiteral("4.000,4000.00,25.00,25.00,-2000.00,,") + at.arg(13) + QStringLiteral(",\"PK,2 \"\"b\"\"\""),
        QStringLiteral("5.000,4000.00,25.00,25.00,-2000.00,,") + at.arg(14) + QStringLiteral(",\"PK,2 \"\"b\"\"\""),
    };
    EXPECT_EQ(QString::fromUtf8(file.readAll()).toStdString(), (expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString())
        << zone.suffix;
  }
}

TEST(HostDialogs, SaveDialogsOpenWhereTheLastFileWentAndTheNewFolderIsRemembered) {
  QTemporaryDir first, second;
  ASSERT_TRUE(first.isValid() && second.isValid());
  QStringList remembered;
  SetExportFolder(first.path(), [&](const QString& folder) { remembered.append(folder); });
  QWidget parent;
  QString saved;
  AskSavePath(&parent, QStringLiteral("Save"), QStringLiteral("chart.csv"), QStringLiteral("CSV files (*.csv)"),
              [&](const QString& path) { saved = path; });
  auto* dialog = parent.findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(first.path()).canonicalPath());
  // The operator goes elsewhere: the file is saved there and that folder is the next one.
  const QString elsewhere = QDir(second.path()).filePath(QStringLiteral("mine.csv"));
  emit dialog->fileSelected(elsewhere);
  EXPECT_EQ(saved, elsewhere);
  EXPECT_EQ(remembered, QStringList{second.path()});
  EXPECT_EQ(ExportFolder(), second.path());
  dialog->close();
  SetExportFolder(QString());
}

// A DUT the records would not take (a scanner's control character, an overlong read) cannot
// start the next pack; the dialog says why.
TEST(NextPackDialog, ADutThatBreaksTheRuleForNamesCannotStart) {
  NextPackDialog dialog(QString(), nullptr);
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("dutEdit"));
  auto* problem = dialog.findChild<QLabel*>(QStringLiteral("dutProblem"));
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(problem, nullptr);
  auto* start = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  // typed DUT, start allowed, what the dialog says
  const struct {
    QString dut;
    bool starts;
    const char* says;
  } rows[] = {
      {QStringLiteral("PK-0001"), true, ""},
      {QStringLiteral("PK\u0001"), false, "The DUT is not taken: holds a control character."},
      {QStringLiteral("PK\u001b[1"), false, "The DUT is not taken: holds a control character."},
      {QString(65, QLatin1Char('P')), false, "The DUT is not taken: longer than 64 characters."},
      {QString(64, QLatin1Char('P')), true, ""},
      {QString(), false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.dut.toStdString());
    edit->setText(r.dut);
    EXPECT_EQ(start->isEnabled(), r.starts);
    EXPECT_EQ(problem->text().toStdString(), r.says);
  }
}

// The field opens empty beside the last DUT: Enter without a scan starts nothing, and the last
// DUT scanned again is asked about, No by default.
TEST(NextPackDialog, AScannedDutEndedWithEnterStartsTheNextPackAndTheSameOneIsAskedAbout) {
  NextPackDialog dialog(QStringLiteral("PK-0001"), nullptr);
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("dutEdit"));
  auto* last = dialog.findChild<QLabel*>(QStringLiteral("lastDut"));
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(last, nullptr);
  auto* start = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  dialog.show();
  edit->setFocus();
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_EQ(last->text(), QStringLiteral("PK-0001"));
  EXPECT_FALSE(start->isEnabled());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_TRUE(dialog.isVisible());

  // The same pack again: the question's Enter is No, and the dialog stays.
  std::vector<QString> asked;
  QMessageBox::StandardButton answer = QMessageBox::NoButton;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->objectName() != QStringLiteral("samePackBox")) return;
    asked.push_back(box->text());
    if (answer == QMessageBox::NoButton) {
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      QTest::keyClick(box, Qt::Key_Return);
    } else {
      box->button(answer)->click();
    }
  });
  answerer.start(5);
  QTest::keyClicks(edit, QStringLiteral("PK-0001"));
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_TRUE(asked[0].startsWith(QStringLiteral("Same pack again?")));
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_TRUE(dialog.isVisible());
  answer = QMessageBox::Yes;
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(asked.size(), 2U);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.dut(), QStringLiteral("PK-0001"));

  // Another DUT starts without a question.
  NextPackDialog next(QStringLiteral("PK-0001"), nullptr);
  next.show();
  auto* nextEdit = next.findChild<QLineEdit*>(QStringLiteral("dutEdit"));
  QTest::keyClicks(nextEdit, QStringLiteral("PK-0002 "));
  QTest::keyClick(nextEdit, Qt::Key_Return);
  EXPECT_EQ(asked.size(), 2U);
  EXPECT_EQ(next.result(), QDialog::Accepted);
  EXPECT_EQ(next.dut(), QStringLiteral("PK-0002"));
}

// Records paths whose check itself fails (a symbolic link loop, a name too long): said, and the
// unattended run ends with status 1 instead of an abort.
TEST(Tessaro, ARecordsPathThatCannotBeCheckedIsSaidAndEndsWithStatusOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString shot = dir.filePath(QStringLiteral("shot.png"));
  const QString loop = dir.filePath(QStringLiteral("loop"));
  ASSERT_TRUE(QFile::link(QStringLiteral("loop"), loop));
  // path, what standard error says
  const std::pair<QString, const char*> rows[] = {
      {loop + QStringLiteral("/records.sqlite"), "Too many levels of symbolic links"},
      {dir.filePath(QString(300, QLatin1Char('n'))), "File name too long"},
  };
  for (const auto& [path, says] : rows) {
    SCOPED_TRACE(says);
    const TessaroRun run =
        RunTessaro({QStringLiteral("--screenshot"), shot, QStringLiteral("--records"), path}, true, 180000);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("tessaro: Calibration records cannot be kept in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
  }
}

// A trace on a full disk, or on standard output whose reader has gone (SIGPIPE is ignored).
TEST(Tessaro, LostTraceEndsTheRunWithStatusOneAndSaysWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString shot = dir.filePath(QStringLiteral("shot.png"));
  const TessaroRun full = RunTessaro(
      {QStringLiteral("--screenshot"), shot, QStringLiteral("--trace"), QStringLiteral("/dev/full")}, true, 180000);
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("tessaro: trace /dev/full: cannot write the trace: No space left on device\n"),
            std::string::npos)
      << full.err;

  // Standard output into a reader that ends at once; the shell reports tessaro's status.
  QProcess shell;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  shell.setProcessEnvironment(env);
  shell.start(QStringLiteral("/bin/bash"),
              {QStringLiteral("-c"), QStringLiteral("\"$0\" --screenshot \"$1\" --trace - | true; echo \"${PIPESTATUS[0]}\""),
               TestAppDir() + QStringLiteral("/tessaro"), shot});
  ASSERT_TRUE(shell.waitForFinished(180000));
  EXPECT_EQ(shell.readAllStandardOutput().trimmed().toStdString(), "1");
  const std::string err = shell.readAllStandardError().toStdString();
  EXPECT_NE(err.find("tessaro: trace -: cannot write the trace: Broken pipe\n"), std::string::npos) << err;
}

// A signal during start-up: start-up runs to its end (every transfer of it in the trace), then
// tessaro closes with 128 + the signal.
TEST(Tessaro, SignalDuringStartUpClosesOnceStartUpHasFinished) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString trace = dir.filePath(QStringLiteral("trace.txt"));
  QProcess tessaro;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());  // the remembered layout goes here
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());    // and the records
  tessaro.setProcessEnvironment(env);
  // The pack named on the command line: with records on, no DUT would be asked for first.
  tessaro.start(TestAppDir() + QStringLiteral("/tessaro"),
                {QStringLiteral("--trace"), trace, QStringLiteral("--dut"), QStringLiteral("PK-S")});
  ASSERT_TRUE(tessaro.waitForStarted());
  QElapsedTimer waited;
  waited.start();
  while (QFileInfo(trace).size() == 0 && waited.elapsed() < 60000) QThread::msleep(20);
  ASSERT_GT(QFileInfo(trace).size(), 0) << "start-up did not begin";
  ::kill(static_cast<pid_t>(tessaro.processId()), SIGTERM);
  ASSERT_TRUE(tessaro.waitForFinished(120000));
  EXPECT_EQ(tessaro.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tessaro.exitCode(), 128 + SIGTERM) << tessaro.readAllStandardError().toStdString();
  QFile traced(trace);
  ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
  QList<QByteArray> transfers;
  for (const QByteArray& line : traced.readAll().split('\n')) {
    if (!line.isEmpty() && !line.contains(" CheckForError ")) transfers.append(line);
  }
  // The 58 transfers of start-up, then the host's one look at the status word.
  ASSERT_EQ(transfers.size(), 58 + 1);
  EXPECT_TRUE(transfers.back().contains(" ReadSMBusWord_ 0xB1 -> rc=0 word=0x0000")) << transfers.back().toStdString();
  // The start-up's record, closed on the way out.
  auto store = records::OpenRecordStore(dir.filePath(QStringLiteral("kv61730cal/records.sqlite")).toStdString(),
                                        records::OpenMode::Existing);
  const std::vector<records::RecordSummary> kept = store->List({});
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept.front().outcome, records::Outcome::None);  // a start-up alone calibrated nothing
  EXPECT_EQ(kept.front().meta.gauge, "sim");
  EXPECT_FALSE(kept.front().identity.device.empty());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A shift runs past midnight: the Log's time, shown and saved, carries its day.
TEST(LogDockDay, TheTimeCarriesItsDayShownAndSaved) {
  LogDock log(nullptr);
  log.Add(LogLine{QStringLiteral("23:59:58"), QStringLiteral("reading"), QStringLiteral("done"), QString(), QString(),
                  QString()});
  const QRegularExpression dayAndTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d 23:59:58$"));
  auto* tree = log.findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(dayAndTime.match(tree->topLevelItem(0)->text(0)).hasMatch()) << tree->topLevelItem(0)->text(0).toStdString();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.tsv"));
  ASSERT_TRUE(log.Save(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(dayAndTime.match(lines[1].section(QLatin1Char('\t'), 0, 0)).hasMatch()) << lines[1].toStdString();
}

}  // namespace
}  // namespace kv
